// Indexes of few distinct keys: adds, removals and replacements against a model, with
// the entries of each key in ascending record number order and the tree sound (key
// order, separators) in memory and in its file; the same over a file whose equal keys
// another writer left in no record order; and the entry of a key held by thousands of
// records found, added and removed without reading the blocks of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "engine_test.h"
#include "fault_sys.h"
#include "foreign_index.h"
#include "index/index_internal.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

// The entries each key value should have: value -> record numbers.
using Model = std::map<int, std::set<int32_t>>;

// A numeric index (31 keys a block) or a character index of 100-byte keys (4 keys a
// block, so that a few thousand entries make a tree five levels deep).
enum class Kind { number, text };

class EqualKeysTest : public EngineTest {
 protected:
  std::mt19937 rng{20270101u};
  Kind kind = Kind::number;
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  std::string key(int v) const {
    if (kind == Kind::number) return num(v);
    char text[16];
    std::snprintf(text, sizeof text, "K%03d", v);
    return pad(text, 100);
  }
  // A new empty index of the kind, on an empty table.
  int16_t make_index() {
    if (kind == Kind::number) return number_index({});
    EXPECT_GE(make_table("TXT.DBF", {{"NAME", 'C', 100, 0}}, {}), 0);
    return i4create("TXT", "NAME", 0, 0, nullptr);
  }
  static std::vector<Entry> expected(const Model& m, const EqualKeysTest& t) {
    std::vector<Entry> out;
    for (const auto& [v, records] : m)
      for (int32_t r : records) out.push_back({t.key(v), r});
    return out;
  }
  // A random entry of the model, or false when it is empty.
  bool any_entry(const Model& m, int* v, int32_t* r) {
    size_t total = 0;
    for (const auto& [_, records] : m) total += records.size();
    if (total == 0) return false;
    size_t k = static_cast<size_t>(pick(static_cast<int>(total)));
    for (const auto& [value, records] : m) {
      if (k < records.size()) {
        *v = value;
        *r = *std::next(records.begin(), static_cast<long>(k));
        return true;
      }
      k -= records.size();
    }
    return false;
  }
  // Walks forwards and backwards give the model in its order; a seek of each key
  // stands on its lowest record; the file, once unlocked, holds the same entries in a
  // sound tree.
  void expect_model(int16_t index, const Model& m, bool exact_order) {
    std::vector<Entry> want = expected(m, *this);
    std::vector<Entry> got = walk(index);
    if (exact_order) {
      ASSERT_EQ(got, want);
      ASSERT_EQ(walk_back(index), want);
      for (const auto& [v, records] : m) {
        if (records.empty()) continue;
        ASSERT_EQ(i4seek(index, bytes(key(v))), 0) << v;
        EXPECT_EQ(i4recno(index), *records.begin()) << v;
      }
    } else {
      auto by_entry = [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.record < b.record;
      };
      std::vector<Entry> g = got, w = want;
      std::sort(g.begin(), g.end(), by_entry);
      std::sort(w.begin(), w.end(), by_entry);
      ASSERT_EQ(g, w);
    }
    ASSERT_EQ(i4unlock(index), 0);
    std::vector<Entry> in_file = IndexFile(i3index(index)->name).entries();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(in_file, got);
  }
  // Random adds of new and of earlier record numbers, removals of entries there and
  // not there, and replacements (a record's entry moved to another key), each result
  // checked against the model.
  void random_run(int16_t index, Model& m, int values, int ops, int32_t next_record, bool exact_order) {
    for (int op = 0; op < ops; op++) {
      SCOPED_TRACE(op);
      const int kind_of_op = pick(20);
      int v = pick(values);
      int32_t r;
      if (kind_of_op < 9) {  // a new record
        r = next_record++;
        ASSERT_EQ(i4add(index, bytes(key(v)), r), I4ADDED);
        m[v].insert(r);
      } else if (kind_of_op < 12) {  // an earlier record number, maybe there already
        if (next_record == 1) continue;
        r = 1 + pick(next_record - 1);
        const bool there = m[v].count(r) != 0;
        // Where equal keys are out of record order, the entry is looked for at its place
        // only: one there already elsewhere is not seen.
        if (there && !exact_order) continue;
        ASSERT_EQ(i4add(index, bytes(key(v)), r), there ? I4ADD_EXISTS : I4ADDED);
        m[v].insert(r);
      } else if (kind_of_op < 16) {  // a removal
        if (!any_entry(m, &v, &r)) continue;
        ASSERT_EQ(i3remove(index, bytes(key(v)), r), 0);
        m[v].erase(r);
      } else if (kind_of_op < 17) {  // a removal of an entry not there
        r = 1 + pick(next_record);
        if (m[v].count(r) != 0) continue;
        ASSERT_EQ(i3remove(index, bytes(key(v)), r), 1);
      } else {  // a replacement
        if (!any_entry(m, &v, &r)) continue;
        const int to = pick(values);
        const bool there = to != v && m[to].count(r) != 0;
        if (there && !exact_order) continue;
        ASSERT_EQ(i3remove(index, bytes(key(v)), r), 0);
        m[v].erase(r);
        ASSERT_EQ(i4add(index, bytes(key(to)), r), there ? I4ADD_EXISTS : I4ADDED);
        m[to].insert(r);
      }
      if (op % 500 == 499) {
        expect_model(index, m, exact_order);
        ASSERT_FALSE(HasFatalFailure());
      }
    }
    expect_model(index, m, exact_order);
  }
};

TEST_F(EqualKeysTest, AddsRemovalsAndReplacementsFollowAModel) {
  const struct Case {
    int values;
    Kind kind;
  } cases[] = {{2, Kind::number}, {5, Kind::number}, {20, Kind::number},
               {2, Kind::text},   {5, Kind::text},   {20, Kind::text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    SCOPED_TRACE(c.kind == Kind::number ? "numeric keys" : "100-byte keys");
    u4reset_all();
    rng.seed(static_cast<unsigned>(c.values) * 7919u + (c.kind == Kind::text));
    // Few block buffers, so that blocks are stolen, written and read back all the time.
    ASSERT_EQ(d4init_sizes(10, 10, 4, 3000), 0);
    kind = c.kind;
    int16_t index = make_index();
    ASSERT_GE(index, 0);
    Model m;
    random_run(index, m, c.values, 3000, 1, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(rec.reports.empty());
  }
}

TEST_F(EqualKeysTest, EqualKeysInNoRecordOrderStayFoundAndSound) {
  // A file another writer left: the entries of each key in a shuffled record order,
  // in blocks of a random shape.
  for (int values : {2, 5, 20}) {
    SCOPED_TRACE(values);
    u4reset_all();
    rng.seed(static_cast<unsigned>(values));
    kind = Kind::number;
    Model m;
    std::vector<Entry> entries;
    for (int v = 0; v < values; v++) {
      std::vector<int32_t> records;
      for (int32_t r = 1 + v; r <= 1200; r += values) records.push_back(r);
      std::shuffle(records.begin(), records.end(), rng);
      for (int32_t r : records) {
        entries.push_back({key(v), r});
        m[v].insert(r);
      }
    }
    ASSERT_GE(make_table("NUMS.DBF", {{"NUM", 'N', 8, 2}}, {}), 0);
    foreign::Layout layout;
    layout.expression = "NUM";
    layout.key_length = 8;
    layout.key_type = 1;
    layout.entry_size = 16;
    layout.keys_per_block = 4 + pick(28);
    write_file("NUMS.NDX", foreign::index_bytes(layout, entries,
                                                foreign::random_shape(static_cast<int>(entries.size()),
                                                                      layout.keys_per_block, rng)));
    int16_t index = i4open("NUMS");
    ASSERT_GE(index, 0);
    random_run(index, m, values, 2000, 1201, false);
    ASSERT_FALSE(HasFatalFailure());
    // Every entry is still found and goes.
    for (const auto& [v, records] : m)
      for (int32_t r : records) ASSERT_EQ(i3remove(index, bytes(key(v)), r), 0) << v << " " << r;
    EXPECT_TRUE(walk(index).empty());
    EXPECT_TRUE(rec.reports.empty());
  }
}

TEST_F(EqualKeysTest, AnEntryAmongThousandsOfEqualKeysReadsAFewBlocks) {
  // 20,000 records of one key between a few of two others: about 650 leaves of it,
  // three levels. Walking the key's entries would read hundreds of them.
  std::vector<double> values;
  for (int i = 0; i < 20000; i++) values.push_back(i % 500 == 0 ? 2 : i % 700 == 0 ? 0 : 1);
  int16_t index = number_index(values);
  ASSERT_GE(index, 0);
  const std::string one = num(1);
  std::set<int32_t> ones;
  for (int i = 0; i < 20000; i++)
    if (values[static_cast<size_t>(i)] == 1) ones.insert(i + 1);

  struct Case {
    const char* what;
    int32_t record;
  } cases[] = {{"add after every entry of the key", 20001},
               {"remove one in the middle", 10002},
               {"add one back in the middle", 10002},
               {"remove the first", 2},
               {"add one before every other", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every block read afresh: the index closed and opened again.
    ASSERT_EQ(i4close(index), 0);
    index = i4open("NUMS");
    ASSERT_GE(index, 0);
    const int fd = i3index(index)->file;
    FaultSys faults;
    const bool adding = ones.count(c.record) == 0;
    if (adding) {
      ASSERT_EQ(i4add(index, bytes(one), c.record), I4ADDED);
      ones.insert(c.record);
    } else {
      ASSERT_EQ(i3remove(index, bytes(one), c.record), 0);
      ones.erase(c.record);
    }
    ASSERT_EQ(i4go(index, bytes(one), *std::next(ones.begin(), 7000)), I4GO_FOUND);
    int reads = 0;
    for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::read))
      if (e.fd == fd && e.length == 512) reads++;
    EXPECT_LE(reads, 40);
  }
  std::vector<Entry> got = walk(index);
  std::vector<Entry> ones_got;
  for (const Entry& e : got)
    if (e.key == one) ones_got.push_back(e);
  ASSERT_EQ(ones_got.size(), ones.size());
  size_t k = 0;
  for (int32_t r : ones) EXPECT_EQ(ones_got[k++].record, r);
  ASSERT_EQ(i4unlock(index), 0);
  EXPECT_EQ(IndexFile("NUMS.NDX").entries(), got);
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
