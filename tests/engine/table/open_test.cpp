// Opening tables: header and descriptor reading, the errors of a bad table file,
// finding and selecting open tables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "dbf_builder.h"
#include "engine_test.h"
#include "fault_sys.h"
#include "table/table.h"

namespace {

// Writes small table files into place, opens them by name and compares the resulting table state
// and error reports with exact values. The engine state is global: a successful first open links
// the table into the chain at g_engine.table_head and makes it current, and d4ptr, d4name and
// d4num_fields then answer for the current table. Failures return -1 and leave their number and
// parameters in rec, so tests that provoke several clear it in between. The last tests replace
// operations of the platform layer through FaultSys or u4sys, or hold a lock from a second
// process, to reach paths that ordinary files cannot.
class OpenTest : public EngineTest {};

// Takes the file by value and patches just the 16-bit length at byte 8, so the header disagrees
// with the bytes that follow while the caller's good file stays intact.
std::string with_header_length(std::string file, unsigned length) {
  put16(file, 8, length);
  return file;
}

TEST_F(OpenTest, BadHeadersFailWith200AndTheCompletedName) {
  std::string good = dbf_file({{"NAME", 'C', 20, 0}}, {" SMITH"});
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nine bytes", good.substr(0, 9)},
      {"empty file", ""},
      {"header length 32768", with_header_length(good, 32768)},
      {"header length 65535", with_header_length(good, 65535)},
      {"header longer than the file", with_header_length(good, 200)},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty engine, so the checks for no chain and no current table
    // cannot be satisfied or spoiled by the case before.
    u4reset_all();
    rec.clear();
    write_file("bad.dbf", c.bytes);
    EXPECT_EQ(d4open("bad"), -1) << c.what;
    EXPECT_EQ(rec.reports, (std::vector<Report>{{200, {"BAD.DBF"}}})) << c.what;
    EXPECT_EQ(g_engine.table_head, -1) << c.what;
    EXPECT_EQ(d4ptr(), nullptr) << c.what;
  }
}

TEST_F(OpenTest, HeaderLength32767IsOpened) {
  // No terminator anywhere: the field scan stops at the end of the header.
  std::string file(32767, '\0');
  // 32767 is the largest length accepted; the test above has 32768 refused with 200.
  put16(file, 8, 32767);
  write_file("big.dbf", file);
  ASSERT_GE(d4open("big"), 0);
  // 32735 bytes follow the fixed header: 1022 slots take 32704 and the last 31 are too few for
  // another descriptor.
  EXPECT_EQ(d4num_fields(), 1022);  // (32767 - 32) / 32 whole slots, all of length 0
  EXPECT_EQ(d4ptr()->record_length, 1);
  EXPECT_TRUE(rec.reports.empty());
}

// For a type C field the decimals byte is the high byte of the length, so 0xFF, 0x3F means 16383.
// Two of those plus the leading byte of the record give 32767; 16383 + 16384 + 1 = 32768 is
// refused.
TEST_F(OpenTest, RecordLengthAbove32767FailsWith260) {
  // Character fields of 0x3FFF + 0x3FFF + 1 = 32767: fine; one byte more is not.
  write_file("edge.dbf", dbf_file({{"A", 'C', 0xFF, 0x3F}, {"B", 'C', 0xFF, 0x3F}}, {}));
  ASSERT_GE(d4open("edge"), 0);
  EXPECT_EQ(d4ptr()->record_length, 32767);
  write_file("over.dbf", dbf_file({{"A", 'C', 0xFF, 0x3F}, {"B", 'C', 0x00, 0x40}}, {}));
  // The table edge is still open and current here; the failed open must neither deselect it nor
  // leave the refused table on the chain.
  int16_t current = g_engine.current;
  EXPECT_EQ(d4open("over"), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{260, {}}}));
  EXPECT_EQ(g_engine.current, current);
  EXPECT_EQ(d4find("over"), -1);
}

TEST_F(OpenTest, NoFieldsGiveCountZeroAndRecordLengthOne) {
  std::string file = dbf_file({}, {});
  // 32 bytes of header, the terminator and the end-of-file byte.
  ASSERT_EQ(file.size(), 34u);
  write_file("empty.dbf", file);
  ASSERT_GE(d4open("empty"), 0);
  EXPECT_EQ(d4num_fields(), 0);
  EXPECT_EQ(d4ptr()->record_length, 1);
  EXPECT_EQ(d4ptr()->header_length, 33);
  EXPECT_EQ(d4reccount(), 1);  // the end-of-file byte divides to one record of length 1
}

// Offsets start at 1, after the record's leading byte, and each adds the length before it: 1 + 256
// = 257, + 10 = 267, + 8 = 275, + 5 = 280, and the last field ends the record at 281. Only a
// capital C joins the two size bytes: NAME gets 256 and no decimals, while LOWER keeps 5 and 3
// apart.
TEST_F(OpenTest, FieldRecords) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 0x00, 0x01},
                                   {"AMOUNT", 'N', 10, 2},
                                   {"BORN", 'D', 8, 0},
                                   {"LOWER", 'c', 5, 3},
                                   {"OK", 'L', 1, 0}},
                                  {}));
  ASSERT_GE(d4open("cust"), 0);
  TableState* t = d4ptr();
  ASSERT_EQ(t->field_count, 5);
  struct Want {
    const char* name;
    char type;
    uint16_t length, decimals, offset;
  } want[] = {{"NAME", 'C', 256, 0, 1},
              {"AMOUNT", 'N', 10, 2, 257},
              {"BORN", 'D', 8, 0, 267},
              {"LOWER", 'c', 5, 3, 275},
              {"OK", 'L', 1, 0, 280}};
  for (int k = 0; k < 5; k++) {
    const FieldRecord& f = t->fields[k];
    // One byte longer than the 11 copied and zeroed first, so the name is terminated even if the
    // stored one fills its space.
    char name[12] = {};
    std::memcpy(name, f.name, 11);
    EXPECT_STREQ(name, want[k].name);
    EXPECT_EQ(f.type, want[k].type) << want[k].name;
    EXPECT_EQ(f.length, want[k].length) << want[k].name;
    EXPECT_EQ(f.decimals, want[k].decimals) << want[k].name;
    EXPECT_EQ(f.offset, want[k].offset) << want[k].name;
  }
  EXPECT_EQ(t->record_length, 281);
  EXPECT_STREQ(t->name, "CUST.DBF");
  EXPECT_EQ(t->version, 0x03);
  EXPECT_EQ(t->last_update[0], 126);
  EXPECT_EQ(t->last_update[1], 12);
  EXPECT_EQ(t->last_update[2], 21);
}

// The value 0x0D is planted where a bytewise search would stop too early: as the length 13 of
// field A and inside the name area of B.
TEST_F(OpenTest, TerminatorCountsOnlyAtTheStartOfASlot) {
  std::string file = dbf_file({{"A", 'C', 0x0D, 0}, {"B", 'C', 2, 0}}, {});
  file[32 + 32 + 5] = 0x0D;  // inside the second descriptor's name area
  write_file("t.dbf", file);
  ASSERT_GE(d4open("t"), 0);
  EXPECT_EQ(d4num_fields(), 2);
  EXPECT_EQ(d4ptr()->record_length, 1 + 13 + 2);
  // A 0x0D in the first byte of a slot ends the fields there.
  file[64] = 0x0D;
  // A new file name is needed: t is still open, and opening it again would return the existing
  // table without reading the changed bytes.
  write_file("u.dbf", file);
  ASSERT_GE(d4open("u"), 0);
  EXPECT_EQ(d4num_fields(), 1);
}

TEST_F(OpenTest, AfterOpeningTheStateIsFresh) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {" SMITH ", " JONES "}));
  ASSERT_GE(d4open("cust"), 0);
  TableState* t = d4ptr();
  // Opening reads no record: the buffer holds blanks although the file has SMITH first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t->record), 7), std::string(7, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t->old_record), 7), std::string(7, ' '));
  // Both buffers lie in one block, old_record first and record directly behind it at + 7; the zero
  // byte checked next follows them at + 14.
  EXPECT_EQ(t->record + 7, t->old_record + 14);
  EXPECT_EQ(t->record[7], 0);
  EXPECT_EQ(d4recno(), 1);
  EXPECT_EQ(t->record_count, -1);  // the header says 2; it is never used
  EXPECT_EQ(t->lock_state, -1);
  EXPECT_EQ(t->locked_record, 0);
  EXPECT_EQ(t->index_head, -1);
  EXPECT_EQ(t->selected_index, -1);
  EXPECT_EQ(t->dirty_head, -1);
  EXPECT_EQ(t->borrowable, 1);
  EXPECT_EQ(t->buffer_mode, 0);
  EXPECT_EQ(t->buffer_count, 0);
  EXPECT_EQ(t->changed, 0);
}

TEST_F(OpenTest, SameNameGivesOneTableAndKeepsTheCurrentTable) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {}));
  write_file("orders.dbf", dbf_file({{"NO", 'N', 5, 0}}, {}));
  int16_t cust = d4open("cust");
  ASSERT_GE(cust, 0);
  int16_t orders = d4open("orders");
  ASSERT_GE(orders, 0);
  EXPECT_NE(cust, orders);
  EXPECT_EQ(g_engine.current, orders);
  EXPECT_EQ(d4open("CUST.DBF"), cust);
  EXPECT_EQ(d4open("cust"), cust);
  // Reopening an open table returns its handle but does not select it, unlike d4open_excl.
  EXPECT_EQ(g_engine.current, orders);
  EXPECT_EQ(d4find("Cust.dbf"), cust);
  EXPECT_EQ(d4find("./cust"), -1);  // names compare as completed strings
  // Newest first on the chain.
  EXPECT_EQ(g_engine.table_head, orders);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(OpenTest, SelectAndDescribe) {
  EXPECT_EQ(d4ptr(), nullptr);
  EXPECT_STREQ(d4name(), "");
  EXPECT_EQ(d4num_fields(), -1);
  // Of the three calls without a current table, just d4num_fields reports; d4ptr and d4name return
  // null and an empty string silently.
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{240}));
  write_file("a.dbf", dbf_file({{"X", 'C', 1, 0}}, {}));
  write_file("b.dbf", dbf_file({{"Y", 'C', 1, 0}, {"Z", 'C', 1, 0}}, {}));
  // The declarators run left to right, so b is opened last and is the current table that the first
  // d4select returns.
  int16_t a = d4open("a"), b = d4open("b");
  EXPECT_EQ(d4select(a), b);
  EXPECT_STREQ(d4name(), "A.DBF");
  EXPECT_EQ(d4num_fields(), 1);
  // -1 asks for the current handle without changing it, as the next call, which still returns a,
  // confirms.
  EXPECT_EQ(d4select(-1), a);
  EXPECT_EQ(d4select(9), a);  // not an open table: nothing changes
  EXPECT_EQ(d4select(b), a);
  EXPECT_EQ(d4num_fields(), 2);
  // d3table looks a table up by handle and leaves the selection alone; b stays current.
  EXPECT_EQ(d3table(a)->field_count, 1);
  EXPECT_EQ(d3table(7), nullptr);
}

TEST_F(OpenTest, MissingTableReports120) {
  // A file that is not there gives 120, as opposed to the 200 of a file that opens but has a bad
  // header.
  EXPECT_EQ(d4open("missing"), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{120, {"MISSING.DBF"}}}));
  EXPECT_EQ(g_engine.table_head, -1);
  EXPECT_EQ(g_engine.current, -1);
  EXPECT_EQ(g_engine.started, 0);  // the first open started the engine
}

TEST_F(OpenTest, ManyTablesGrowThePool) {
  std::vector<int16_t> handles;
  for (int k = 0; k < 12; k++) {
    std::string name = "t" + std::to_string(k);
    // Each table gets its own field length, k + 1, so its record length is k + 2 (13 for the last)
    // and a handle that led to another table's state would show.
    write_file(name + ".dbf", dbf_file({{"F", 'C', static_cast<uint8_t>(k + 1), 0}}, {}));
    handles.push_back(d4open(name.c_str()));
    ASSERT_GE(handles.back(), 0);
  }
  for (int k = 0; k < 12; k++) {
    ASSERT_NE(d3table(handles[k]), nullptr);
    EXPECT_EQ(d3table(handles[k])->record_length, k + 2);
    EXPECT_EQ(d4find(("T" + std::to_string(k) + ".DBF").c_str()), handles[k]);
  }
}

TEST_F(OpenTest, OpenExclusiveTakesTheWholeFileLock) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {}));
  write_file("other.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {}));
  int16_t cust = d4open("cust");
  // Makes the other table current, so that the exclusive open has to select cust again as well as
  // lock it.
  d4open("other");
  EXPECT_EQ(d4open_excl("cust"), cust);
  EXPECT_EQ(g_engine.current, cust);
  EXPECT_EQ(d4ptr()->lock_state, 1);
  // The table has no records, yet any record number counts as locked under the whole-file lock.
  EXPECT_EQ(d4locked(12345), 1);
}

TEST_F(OpenTest, ReadAndAllocationFailuresReleaseTheState) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {" SMITH"}));
  // Starting the engine first keeps its own allocations out of the count, so that allocation 1 is
  // the scratch buffer of the open.
  ASSERT_EQ(d4init(), 0);
  struct Case {
    const char* what;
    FaultSys::Op op;
    int n;
    int64_t bytes;  // -1 fails the call
    std::vector<int16_t> numbers;
  } cases[] = {
      {"first read short", FaultSys::Op::read, 1, 9, {200}},   {"first read fails", FaultSys::Op::read, 1, -1, {200}},
      {"header read short", FaultSys::Op::read, 2, 40, {200}}, {"scratch buffer", FaultSys::Op::alloc, 1, -1, {900}},
      {"field records", FaultSys::Op::alloc, 2, -1, {900}},    {"record area", FaultSys::Op::alloc, 3, -1, {900}},
  };
  for (const Case& c : cases) {
    rec.clear();
    {
      FaultSys faults;
      if (c.bytes >= 0)
        faults.short_nth(c.op, c.n, c.bytes);
      else
        faults.fail_nth(c.op, c.n);
      EXPECT_EQ(d4open("cust"), -1) << c.what;
      // As many closes as opens: the failed open has given its file descriptor back.
      EXPECT_EQ(faults.calls(FaultSys::Op::open), faults.calls(FaultSys::Op::close)) << c.what;
    }
    EXPECT_EQ(rec.numbers(), c.numbers) << c.what;
    EXPECT_EQ(g_engine.table_head, -1) << c.what;
  }
  rec.clear();
  // The same table opens normally once the faults are gone, so no failed attempt left anything in
  // the way.
  EXPECT_GE(d4open("cust"), 0);
  EXPECT_TRUE(rec.reports.empty());
}

// The whole-file lock of an exclusive open waits for other programs' locks even when
// the engine's lock-wait flag says not to wait.
TEST_F(OpenTest, OpenExclusiveWaitsWhateverTheLockWaitFlag) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {" SMITH"}));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int16_t fd = u4open("cust.dbf", 0);
    char c = u4lock(fd, U4LOCK_OFFSET + 3, 1, 0) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(300 * 1000);
    _exit(0);  // the lock goes with the process
  }
  char c = 0;
  // Blocks until the child has its lock; without this the parent could lock first and never have
  // to wait.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  g_engine.settings.lock_wait = 0;
  auto start = std::chrono::steady_clock::now();
  int16_t h = d4open_excl("cust");
  auto waited = std::chrono::steady_clock::now() - start;
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_GE(h, 0);
  // The child holds the lock for about 300 ms, but some of that may pass before the clock starts;
  // half of it is enough to prove a wait.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_EQ(d4ptr()->lock_state, 1);
  EXPECT_TRUE(rec.reports.empty());
}

// Stands in for the platform's lock call; the errno it sets is what the 400 report must carry.
int failing_lock(int, int64_t, int64_t, bool) {
  errno = EIO;
  return -1;
}

TEST_F(OpenTest, OpenExclusiveWhoseLockFailsKeepsTheTableOpenAndCurrent) {
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {" SMITH"}));
  write_file("other.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {}));
  U4Sys broken = u4sys_posix;
  broken.lock = failing_lock;
  u4sys = &broken;
  EXPECT_EQ(d4open_excl("cust"), -1);
  // The real layer goes back at once, because broken is a local variable and the later calls need
  // working locks.
  u4sys = &u4sys_posix;
  EXPECT_EQ(rec.reports, (std::vector<Report>{{400, {"errno", std::to_string(EIO)}}}));
  // The caller got -1 instead of a handle, but the table is open and can be found by name.
  int16_t cust = d4find("cust");
  ASSERT_GE(cust, 0);
  EXPECT_EQ(g_engine.current, cust);
  EXPECT_EQ(d4ptr()->lock_state, -1);
  // Opened before and current elsewhere: the failed exclusive open still selects it.
  int16_t other = d4open("other");
  ASSERT_NE(other, cust);
  u4sys = &broken;
  EXPECT_EQ(d4open_excl("CUST.DBF"), -1);
  u4sys = &u4sys_posix;
  EXPECT_EQ(g_engine.current, cust);
}

}  // namespace
