// Key sort: order of keys and ties in memory and across spooled runs, the memory plan
// at its edges, the spool file's life, and every failure of the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine_test.h"
#include "fault_sys.h"
#include "index/index_internal.h"
#include "index/sort.h"

namespace {

struct Item {
  std::string key;
  int32_t record;
  bool operator==(const Item&) const = default;
};

// Bytes a plan of r runs takes from a fresh arena: three blocks, each padded to the
// next 16-byte boundary (1 to 16 bytes).
int32_t plan_bytes(int32_t count, int item_size, int r) {
  int64_t per = r <= 1 ? count : (count + r - 1) / r;
  int64_t used = 0;
  auto take = [&](int64_t n, int element) { used += 16 - used % 16 + n * element; };
  take(per + 1, 4);
  take(r, 16);
  take(per + 1, item_size);
  return static_cast<int32_t>(used);
}

// Keys drawn from a few values (many ties), including bytes above 127 and the 0xFF
// key the sort's sentinel uses; a fixed seed.
std::vector<std::string> make_keys(int n, int length, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> values;
  for (int v = 0; v < 40; v++) {
    std::string k(static_cast<size_t>(length), ' ');
    for (int i = 0; i < length; i++) k[static_cast<size_t>(i)] = static_cast<char>("AB\x80\xFF\x00z"[gen() % 6]);
    values.push_back(k);
  }
  values.push_back(std::string(static_cast<size_t>(length), '\xFF'));
  values.push_back(std::string(static_cast<size_t>(length), '\0'));
  std::vector<std::string> keys;
  for (int i = 0; i < n; i++) keys.push_back(values[gen() % values.size()]);
  return keys;
}

// Equal keys keep record-number order.
std::vector<Item> expected(const std::vector<std::string>& keys) {
  std::vector<Item> out;
  for (size_t i = 0; i < keys.size(); i++) out.push_back({keys[i], static_cast<int32_t>(i + 1)});
  std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(), [](char x, char y) {
      return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
  });
  return out;
}

class SortTest : public EngineTest {
 protected:
  void arena(int32_t size) { ASSERT_EQ(m4init(size, 0, 65536), size); }

  std::vector<std::string> spool_files() const {
    std::vector<std::string> out;
    for (const std::string& f : dir.files())
      if (f.size() == 8 && f.rfind("T4", 0) == 0 && f.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2) == std::string::npos)
        out.push_back(f);
    return out;
  }

  // Puts the keys with record numbers 1, 2, ...; s4put's first failure is returned.
  int put_all(const std::vector<std::string>& keys) {
    for (size_t i = 0; i < keys.size(); i++) {
      int32_t record = static_cast<int32_t>(i + 1);
      if (s4put(reinterpret_cast<const uint8_t*>(keys[i].data()), &record) < 0) return -1;
    }
    return 0;
  }

  // Hands out every item; false when s4get failed.
  bool drain(int length, std::vector<Item>* out) {
    for (;;) {
      uint8_t* item = reinterpret_cast<uint8_t*>(1);
      if (s4get(&item) < 0) return false;
      if (item == nullptr) return true;
      out->push_back({std::string(reinterpret_cast<char*>(item), static_cast<size_t>(length)),
                      static_cast<int32_t>(u4get32(item + length))});
    }
  }
};

TEST_F(SortTest, InMemoryAndSpooledSortsGiveTheSameOrder) {
  struct Case {
    int count, length;
    bool spools;
  } cases[] = {{1, 1, false},     {2, 3, false},     {1000, 10, false}, {4000, 10, true},
               {20000, 10, true}, {5000, 100, true}, {9, 17, false},    {40000, 1, true},
               {20000, 17, true}, {30000, 24, true}, {635000, 20, true}};  // the last: 300 runs, close to the
                                                                           // most the arena sorts
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", key length " + std::to_string(c.length));
    u4reset_all();
    arena(64512);
    std::vector<std::string> keys = make_keys(c.count, c.length, static_cast<unsigned>(c.count * 7 + c.length));
    int16_t runs = s4init(c.count, static_cast<int16_t>(c.length), 4);
    ASSERT_EQ(runs > 0, c.spools) << runs;
    ASSERT_EQ(put_all(keys), 0);
    EXPECT_EQ(spool_files().size(), c.spools ? 1u : 0u);
    std::vector<Item> got;
    ASSERT_TRUE(drain(c.length, &got));
    EXPECT_TRUE(got == expected(keys));
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(g_arena.free, g_arena.size);  // the arena is given back at the end
    EXPECT_TRUE(rec.reports.empty());
  }
}

// A large run held in memory is put into order in cache-sized chunks merged back, on
// one thread or several: the same order as everywhere else, whatever the thread count.
TEST_F(SortTest, LargeRunInMemoryOnAnyNumberOfThreads) {
  enum Shape { kTies, kAscending, kDescending, kAllEqual };
  struct Case {
    int count, length;
    Shape shape;
  } cases[] = {{S4LARGE_RUN, 20, kTies}, {S4LARGE_RUN - 1, 20, kTies}, {100000, 1, kTies},
               {100000, 8, kAscending},  {200000, 20, kDescending},    {150000, 30, kTies},
               {120000, 100, kAllEqual}, {300000, 20, kTies},          {70000, 26, kAscending}};
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    if (c.shape == kTies) {
      keys = make_keys(c.count, c.length, static_cast<unsigned>(c.count + c.length));
    } else {
      for (int i = 0; i < c.count; i++) {
        // Groups of three equal keys, rising or falling with i, in the last bytes.
        int v = c.shape == kAllEqual ? 0 : c.shape == kAscending ? i / 3 : (c.count - i) / 3;
        std::string k(static_cast<size_t>(c.length), 'a');
        for (int b = c.length - 1, x = v; b >= 0 && b >= c.length - 4; b--, x /= 256)
          k[static_cast<size_t>(b)] = static_cast<char>(x % 256);
        keys.push_back(k);
      }
    }
    const std::vector<Item> want = expected(keys);
    for (int16_t threads : {1, 2, 5, 8}) {
      SCOPED_TRACE("count " + std::to_string(c.count) + ", key length " + std::to_string(c.length) + ", shape " +
                   std::to_string(c.shape) + ", threads " + std::to_string(threads));
      u4reset_all();
      arena(40 << 20);
      s4threads(threads);
      // Planned for more than are put, as a build whose filter skips records plans.
      ASSERT_EQ(s4init(c.count + 10, static_cast<int16_t>(c.length), 4), 0);
      ASSERT_EQ(put_all(keys), 0);
      std::vector<Item> got;
      ASSERT_TRUE(drain(c.length, &got));
      EXPECT_TRUE(got == want);
      EXPECT_TRUE(spool_files().empty());
      EXPECT_EQ(g_arena.free, g_arena.size);
      EXPECT_TRUE(rec.reports.empty());
    }
  }
}

// A large sort held in memory given up while its chunks are being sorted (s4free in
// the middle of collecting, or a new s4init): the workers stop, the memory comes back,
// and the next sort is whole.
TEST_F(SortTest, LargeRunGivenUpWhileCollecting) {
  const std::vector<std::string> keys = make_keys(200000, 20, 5);
  for (int16_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    u4reset_all();
    arena(40 << 20);
    s4threads(threads);
    ASSERT_EQ(s4init(200000, 20, 4), 0);
    ASSERT_EQ(put_all(std::vector<std::string>(keys.begin(), keys.begin() + 150000)), 0);
    s4free();
    EXPECT_EQ(g_arena.free, g_arena.size);
    ASSERT_EQ(s4init(200000, 20, 4), 0);
    ASSERT_EQ(put_all(std::vector<std::string>(keys.begin(), keys.begin() + 100000)), 0);
    ASSERT_EQ(s4init(200000, 20, 4), 0);  // the sort before was never freed
    ASSERT_EQ(put_all(keys), 0);
    std::vector<Item> got;
    ASSERT_TRUE(drain(20, &got));
    EXPECT_TRUE(got == expected(keys));
    EXPECT_TRUE(rec.reports.empty());
  }
}

// With every key equal the order is the record numbers alone, across all runs.
TEST_F(SortTest, EqualKeysStayInRecordOrderAcrossRuns) {
  arena(64512);
  const int count = 50000;
  ASSERT_GE(s4init(count, 20, 4), 2);
  std::vector<std::string> keys(count, std::string(20, 'K'));
  ASSERT_EQ(put_all(keys), 0);
  std::vector<Item> got;
  ASSERT_TRUE(drain(20, &got));
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; i++) ASSERT_EQ(got[static_cast<size_t>(i)].record, i + 1);
}

TEST_F(SortTest, FewerItemsThanPlannedAndNoItems) {
  arena(64512);
  ASSERT_EQ(s4init(0, 8, 4), 0);
  uint8_t* item = nullptr;
  ASSERT_EQ(s4get(&item), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(s4get(&item), 0);  // finished stays finished
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(g_arena.free, g_arena.size);

  // A plan for 30000 items spools; 10 of them come back from memory, and one more
  // than a run holds makes a second run of one item.
  for (int extra : {0, 1}) {
    ASSERT_GE(s4init(30000, 8, 4), 2);
    int n = extra == 0 ? 10 : g_s4.sort.per_run + 1;
    std::vector<std::string> keys = make_keys(n, 8, 3);
    ASSERT_EQ(put_all(keys), 0);
    EXPECT_EQ(spool_files().size(), static_cast<size_t>(extra));
    std::vector<Item> got;
    ASSERT_TRUE(drain(8, &got));
    EXPECT_TRUE(got == expected(keys));
    EXPECT_EQ(g_s4.sort.written, 1 + extra);
    EXPECT_TRUE(spool_files().empty());
  }
}

// The number of runs is the first plan, in the order 0, 2, 3, ... 300, whose three
// blocks fit what the arena has free.
TEST_F(SortTest, PlanEdges) {
  struct Case {
    int32_t count;
    int length;
    int runs;      // the plan wanted
    int32_t less;  // arena bytes below that plan's exact size
    int result;
  } cases[] = {
      {1000, 10, 0, 0, 0},      {1000, 10, 0, 1, 2},     {20000, 10, 2, 0, 2},  {20000, 10, 7, 0, 7},
      {90000, 20, 300, 0, 300}, {90000, 20, 300, 1, -2}, {12000, 100, 0, 0, 0}, {200, 1, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", runs " + std::to_string(c.runs));
    int item = c.length + 4;
    int32_t size = plan_bytes(c.count, item, c.runs) - c.less;
    // Every plan tried before the one wanted must need more than the arena has.
    for (int r = 0; r < c.runs; r = r == 0 ? 2 : r + 1) ASSERT_GT(plan_bytes(c.count, item, r), size) << r;
    u4reset_all();
    arena(size);
    ArenaState before = g_arena;
    EXPECT_EQ(s4init(c.count, static_cast<int16_t>(c.length), 4), c.result);
    if (c.result >= 0) {
      int32_t per = c.result == 0 ? c.count : (c.count + c.result - 1) / c.result;
      EXPECT_EQ(g_s4.sort.per_run, per);
      if (c.less == 0) {
        EXPECT_EQ(g_arena.free, 0);  // the plan takes the arena exactly
      }
      EXPECT_EQ(g_arena.mark, g_arena.free);
    }
    s4free();
    EXPECT_EQ(g_arena.free, before.free);  // no plan: nothing taken
    EXPECT_EQ(g_arena.mark, before.mark);
    EXPECT_TRUE(rec.reports.empty());
  }
}

TEST_F(SortTest, MoreItemsThanPlannedIsError1010) {
  // All in memory: the item past the count would need a first run.
  arena(64512);
  ASSERT_EQ(s4init(100, 6, 4), 0);
  EXPECT_EQ(put_all(make_keys(100, 6, 1)), 0);
  int32_t record = 101;
  EXPECT_EQ(s4put(reinterpret_cast<const uint8_t*>("ABCDEF"), &record), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{1010, {}}}));
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(g_arena.free, g_arena.size);

  // Spooled: the final run is one more than planned; the spool file goes.
  rec.clear();
  int16_t runs = s4init(30000, 6, 4);
  ASSERT_GE(runs, 2);
  ASSERT_EQ(put_all(make_keys(runs * g_s4.sort.per_run + 1, 6, 2)), 0);
  EXPECT_EQ(spool_files().size(), 1u);
  uint8_t* item = nullptr;
  EXPECT_EQ(s4get(&item), -1);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{1010, {}}}));
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(g_arena.free, g_arena.size);
}

// 200 runs of 150 items: each run's share of the item storage is less than one item.
TEST_F(SortTest, MergeBufferBelowOneItemIsError900) {
  const int32_t count = 30000;
  const int item = 104;
  int32_t size = plan_bytes(count, item, 200);
  for (int r = 0; r < 200; r = r == 0 ? 2 : r + 1) ASSERT_GT(plan_bytes(count, item, r), size) << r;
  arena(size);
  ASSERT_EQ(s4init(count, 100, 4), 200);
  ASSERT_EQ(g_s4.sort.per_run, 150);
  ASSERT_EQ(put_all(std::vector<std::string>(count, std::string(100, 'x'))), 0);
  // 900 is an internal failure: the index builder's hook ends the program as it is
  // reported, so the spool file must be gone by then.
  static std::vector<Report> reports;
  static std::vector<std::string> at_report;
  reports.clear();
  at_report = {"(no report)"};
  U4ErrorHook outer = u4error_hook([](int16_t number, const char* const* texts) -> int16_t {
    Report r{number, {}};
    for (const char* const* t = texts; *t != nullptr; t++) r.texts.emplace_back(*t);
    reports.push_back(r);
    at_report.clear();
    for (const std::string& f : TempDir::files_in("."))
      if (f.rfind("T4", 0) == 0) at_report.push_back(f);
    return 1;
  });
  uint8_t* item_out = nullptr;
  EXPECT_EQ(s4get(&item_out), -1);
  u4error_hook(outer);
  EXPECT_EQ(reports, (std::vector<Report>{{900, {"Reindexing a File"}}}));
  EXPECT_EQ(at_report, std::vector<std::string>{});
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(g_arena.free, g_arena.size);
  EXPECT_EQ(s4get(&item_out), 0);  // freed: nothing more to hand out
  EXPECT_EQ(item_out, nullptr);
}

// Spool traffic: one write per run, sequential from offset 0; the merge reads each run
// in pieces of its share of the item storage, from its own place in the file.
TEST_F(SortTest, SpoolFileTraffic) {
  arena(64512);
  FaultSys faults;
  const int32_t count = 10000;
  int16_t runs = s4init(count, 10, 4);
  ASSERT_GE(runs, 2);
  const int32_t per = g_s4.sort.per_run, run_size = per * 14;
  ASSERT_EQ(put_all(make_keys(count, 10, 9)), 0);
  std::vector<Item> got;
  ASSERT_TRUE(drain(10, &got));
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  std::vector<FaultSys::Entry> writes = faults.entries(FaultSys::Op::write);
  ASSERT_EQ(writes.size(), static_cast<size_t>(runs));
  for (int i = 0; i < runs; i++) {
    EXPECT_EQ(writes[static_cast<size_t>(i)].offset, static_cast<int64_t>(i) * run_size);
    int32_t n = i < runs - 1 ? per : count - (runs - 1) * per;
    EXPECT_EQ(writes[static_cast<size_t>(i)].length, n * 14);
  }
  const int32_t share = run_size / runs / 14 * 14;
  std::vector<FaultSys::Entry> reads = faults.entries(FaultSys::Op::read);
  ASSERT_FALSE(reads.empty());
  int64_t total = 0;
  for (const FaultSys::Entry& e : reads) {
    int64_t in_run = e.offset % run_size;
    EXPECT_EQ(in_run % share, 0);
    EXPECT_EQ(e.length, std::min<int64_t>(share, run_size - in_run));
    total += e.result;
  }
  EXPECT_EQ(total, static_cast<int64_t>(count) * 14);
}

// A failure anywhere leaves no spool file and gives the arena back.
TEST_F(SortTest, FailuresRemoveTheSpoolFile) {
  using Op = FaultSys::Op;
  struct Case {
    const char* what;
    Op op;
    int n;
    int64_t bytes;  // -1: the call fails
    bool at_put;    // the failure shows in s4put (else in s4get)
    std::vector<Report> reports;
  } cases[] = {
      {"second run write fails", Op::write, 2, -1, true, {{160, {}}}},
      {"first run written short", Op::write, 1, 100, true, {{160, {}}}},
      {"last run write fails", Op::write, 3, -1, false, {{160, {}}}},
      {"first merge read fails", Op::read, 1, -1, false, {{140, {}}}},
      {"a later merge read fails", Op::read, 5, -1, false, {{140, {}}}},
      {"a read ends inside an item", Op::read, 4, 20, false, {{140, {"Temporary Spool File:", "*"}}}},
      {"a merge seek lands elsewhere", Op::seek, 3, 0, false, {{150, {}}}},
      {"the spool file cannot be created", Op::create, 1, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u4reset_all();
    rec.clear();
    arena(64512);
    ASSERT_EQ(s4init(9000, 10, 4), 3);  // three runs
    std::vector<std::string> keys = make_keys(9000, 10, 5);
    FaultSys faults;
    if (c.op == Op::create)
      faults.fail_from(Op::create, 1);
    else if (c.bytes < 0)
      faults.fail_nth(c.op, c.n);
    else if (c.op == Op::seek)
      faults.fail_nth(c.op, c.n);
    else
      faults.short_nth(c.op, c.n, c.bytes);
    std::vector<Report> want = c.reports;
    if (c.op == Op::create) want = {{100, {"Temporary Working File Create"}}};
    int put = put_all(keys);
    if (c.at_put) {
      EXPECT_EQ(put, -1);
    } else {
      ASSERT_EQ(put, 0);
      EXPECT_EQ(spool_files().size(), 1u);
      std::vector<Item> got;
      EXPECT_FALSE(drain(10, &got));
    }
    for (Report& r : want)
      for (std::string& t : r.texts)
        if (t == "*") t = g_s4.sort.name;
    EXPECT_EQ(rec.reports, want);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(g_arena.free, g_arena.size);
    EXPECT_EQ(g_s4.sort.file, -1);
    if (c.op == Op::create) {
      EXPECT_EQ(faults.calls(Op::create), 36);  // every attempt of this process
    }
    s4free();  // safe again
  }
}

class TempFileTest : public EngineTest {
 protected:
  static int64_t process_id() { return pid_value; }
  void SetUp() override {
    sys = u4sys_posix;
    sys.process_id = process_id;
    u4sys = &sys;
  }
  void TearDown() override { u4sys = &u4sys_posix; }
  static inline int64_t pid_value = 0;
  U4Sys sys{};
};

// Five base-36 digits of the process id, then the attempt; the owner is read back.
TEST_F(TempFileTest, NameFromTheProcessIdAndTheNextFreeAttempt) {
  struct Case {
    int64_t pid;
    std::vector<std::string> taken;
    std::string name;
  } cases[] = {
      {1, {}, "T4000010"},
      {4194304, {}, "T42HWCG0"},  // the largest Linux process id
      {36, {"T4000100"}, "T4000101"},
      {35, {"T40000Z0", "T40000Z1"}, "T40000Z2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& t : c.taken) write_file(t, "x");
    pid_value = c.pid;
    char name[9] = "T4";
    int16_t file = u4tempfile(name);
    ASSERT_GE(file, 0);
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_EQ(u3temp_owner(name + 2), c.pid);
    EXPECT_EQ(read_file(c.name), "");
    for (const std::string& t : c.taken) EXPECT_EQ(read_file(t), "x");  // left alone
    u4close(file);
    u4remove(name);
    for (const std::string& t : c.taken) u4remove(t.c_str());
  }
  EXPECT_EQ(u3temp_owner("00001A"), 1);
  EXPECT_EQ(u3temp_owner("0000-0"), -1);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(TempFileTest, ThirtySixAttempts) {
  pid_value = 500;  // "000DW"
  char number[16];
  for (int i = 0; i < 35; i++) {
    std::snprintf(number, sizeof number, "T4000DW%c", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i]);
    write_file(number, "");
  }
  char name[9] = "T4";
  int16_t file = u4tempfile(name);  // the last name is free
  ASSERT_GE(file, 0);
  EXPECT_STREQ(name, "T4000DWZ");
  u4close(file);
  EXPECT_TRUE(rec.reports.empty());

  std::memcpy(name, "T4", 3);
  EXPECT_EQ(u4tempfile(name), -1);  // now all are taken
  EXPECT_EQ(rec.reports, (std::vector<Report>{{100, {"Temporary Working File Create"}}}));
}

}  // namespace
