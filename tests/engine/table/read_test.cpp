// Record positioning and reading: the record count from the file length, d4go with
// its read-lock modes, and what another process's locks and appends do to them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "dbf_builder.h"
#include "engine_test.h"
#include "fault_sys.h"
#include "process.h"
#include "table/table.h"

namespace {

class ReadTest : public EngineTest {};

// Copies exactly record_length bytes, so the deletion flag in front is included and the zero byte
// after the record is not. A table must be current, as the pointer is used unchecked.
std::string record_text() {
  TableState* t = d4ptr();
  return std::string(reinterpret_cast<char*>(t->record), t->record_length);
}

// A second process that opens the table itself (its own open file description, so
// its locks count against ours) and takes a lock of the table protocol.
std::function<int()> table_locker(const char* table, int32_t record) {
  return [=] {
    u4reset_all();
    // A failed open gives -9, so that it can be told apart from the result of d4lock.
    return d4open(table) >= 0 ? d4lock(record, 0) : -9;
  };
}

// Another process appends raw bytes to a file and ends.
void append_elsewhere(const std::string& name, const std::string& bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    std::ofstream out(name, std::ios::binary | std::ios::app);
    out << bytes;
    // Closing before the test in _exit flushes the stream, so a write that fails only then still
    // gives exit code 1. _exit also keeps the child from running the exit handlers inherited from
    // the test process.
    out.close();
    _exit(out ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ReadTest, RecordCountFromTheFileLength) {
  // Header length 97 (two fields), record length 20.
  std::string header = dbf_header({{"A", 'C', 10, 0}, {"B", 'C', 9, 0}}, 99);
  ASSERT_EQ(header.size(), 97u);
  struct Case {
    size_t length;
    int32_t count;
  } cases[] = {{97, 0}, {98, 0}, {116, 0}, {117, 1}, {156, 2}, {157, 3}, {158, 3}, {177, 4}};
  // The count is the whole records after the header: 156 bytes give (156 - 97) / 20 = 2, 157 give
  // 3, and the odd byte of 158 adds nothing.
  for (const Case& c : cases) {
    u4reset_all();
    std::string file = header;
    file.resize(c.length, ' ');
    write_file("t.dbf", file);
    ASSERT_GE(d4open("t"), 0);
    EXPECT_EQ(d4reccount(), c.count) << c.length << " bytes";
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ReadTest, RecordCountWithoutATable) {
  EXPECT_EQ(d4reccount(), -1);
  EXPECT_EQ(d4recno(), 0);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ReadTest, RecordCountIsCachedOnlyUnderTheAppendOrWholeFileLock) {
  write_file("t.dbf", numbered_table(3, false));
  ASSERT_GE(d4open("t"), 0);
  {
    FaultSys faults;
    EXPECT_EQ(d4reccount(), 3);
    append_elsewhere("t.dbf", " 0004");
    EXPECT_EQ(d4reccount(), 4);  // no lock: worked out afresh
    EXPECT_EQ(faults.calls(FaultSys::Op::length), 2);
  }
  // The file holds 4 records at first, so the append lock round sees 4 and then 5 after the
  // unlock, and the whole-file round 5 and then 6.
  for (int32_t lock : {0, -1}) {
    ASSERT_EQ(d4lock(lock, 1), 0);
    FaultSys faults;
    int32_t before = d4reccount();
    // The child takes no table lock before writing, so the file grows even though the lock is
    // held; only a cached count can stay the same.
    append_elsewhere("t.dbf", " 9999");
    EXPECT_EQ(d4reccount(), before) << "lock " << lock;
    EXPECT_EQ(faults.calls(FaultSys::Op::length), 1) << "lock " << lock;
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(d4ptr()->record_count, -1);  // releasing discards it
    EXPECT_EQ(d4reccount(), before + 1) << "lock " << lock;
  }
}

TEST_F(ReadTest, FileShorterThanItsHeaderHoldsNoRecords) {
  write_file("t.dbf", numbered_table(2));
  ASSERT_GE(d4open("t"), 0);
  // Five bytes less the 65-byte header is negative; the count must still be 0, since -1 stands for
  // failure.
  write_file("t.dbf", "short");  // cut by someone else after opening
  EXPECT_EQ(d4reccount(), 0);
}

TEST_F(ReadTest, LengthUnavailableIs950) {
  write_file("t.dbf", numbered_table(2));
  ASSERT_GE(d4open("t"), 0);
  FaultSys faults;
  faults.fail_nth(FaultSys::Op::length, 1);
  EXPECT_EQ(d4reccount(), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{950, {}}}));
}

TEST_F(ReadTest, GoReadsEachRecord) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  for (int32_t r : {2, 1, 3}) {
    ASSERT_EQ(d4go(r), 0);
    EXPECT_EQ(record_text(), " 000" + std::to_string(r));
    EXPECT_EQ(d4recno(), r);
    EXPECT_EQ(d4locked(r), 1);  // read-lock mode 1 locks the record
    EXPECT_EQ(d4ptr()->locked_record, r);
  }
  EXPECT_EQ(d4ptr()->record[5], 0);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ReadTest, GoPastTheEndReports140) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  EXPECT_EQ(d4go(d4reccount() + 1), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{140, {"T.DBF", "Record: ", "4"}}}));
  EXPECT_EQ(d4recno(), 4);  // already set when the read came back short
  rec.clear();
  // Numbers below 1 are refused before the position changes, unlike record 4 above, which became
  // the current number although its read failed.
  for (int32_t r : {0, -3}) {
    EXPECT_EQ(d4go(r), -1);
    EXPECT_EQ(d4recno(), 4) << r;
  }
  EXPECT_EQ(rec.reports, (std::vector<Report>{{140, {"T.DBF", "Record: ", "0"}}, {140, {"T.DBF", "Record: ", "-3"}}}));
  EXPECT_EQ(d4ptr()->locked_record, 4);  // nothing was locked for them
}

TEST_F(ReadTest, GoOfABusyRecordReturnsMinus2AndChangesNothing) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  ASSERT_EQ(d4go(1), 0);
  // Without this the call would wait for the other process instead of returning -2 at once.
  g_engine.settings.lock_wait = 0;
  {
    LockHolder other(table_locker("t", 2));
    EXPECT_EQ(d4go(2), -2);
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(record_text(), " 0001");
    EXPECT_EQ(d4go(3), 0);  // other records are free
    EXPECT_EQ(d4lock_mode(0), 1);
    EXPECT_EQ(d4go(2), 0);  // mode 0 locks nothing
    EXPECT_EQ(record_text(), " 0002");
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ReadTest, ReadLockModes) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  // d4lock_mode returns the mode in force before the call. 3 and -2 are outside the range -1 to 2
  // and change nothing, so the mode is still 1 when 2 is set.
  EXPECT_EQ(d4lock_mode(3), 1);
  EXPECT_EQ(d4lock_mode(-2), 1);
  EXPECT_EQ(g_engine.settings.read_lock, 1);
  EXPECT_EQ(d4lock_mode(2), 1);
  ASSERT_EQ(d4go(2), 0);
  EXPECT_EQ(d4ptr()->locked_record, 0);
  EXPECT_EQ(d4ptr()->lock_state, -1);
  EXPECT_EQ(d4lock_mode(-1), 2);
  ASSERT_EQ(d4go(3), 0);
  EXPECT_EQ(d4ptr()->lock_state, 1);
  EXPECT_EQ(record_text(), " 0003");
  // Another process's record lock makes the whole-file lock of mode -1 busy.
  ASSERT_EQ(d4unlock(-1), 0);
  g_engine.settings.lock_wait = 0;
  LockHolder other(table_locker("t", 1));
  EXPECT_EQ(d4go(1), -2);
  EXPECT_EQ(d4recno(), 3);
}

TEST_F(ReadTest, WithoutATableGoAndPositionReport240) {
  EXPECT_EQ(d4go(1), -1);
  EXPECT_EQ(d4position(1), -1);
  d4blank();
  // Three calls but two reports: d4blank returns silently without a table.
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{240, 240}));
}

TEST_F(ReadTest, PositionAndReadFaults) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  d4lock_mode(0);
  {
    FaultSys faults;
    ASSERT_EQ(d4position(3), 0);
    auto seeks = faults.entries(FaultSys::Op::seek);
    ASSERT_EQ(seeks.size(), 1u);
    // Record 3 starts after the 65-byte header and two records of 5 bytes, at offset 75.
    EXPECT_EQ(seeks[0].offset, 33 + 32 + 2 * 5);
    // Calls are counted from the creation of faults: d4position made the first seek, so the second
    // is that of d4go(2). It fails before any read, which leaves the short read as number 1 and
    // the failing one as number 2.
    faults.fail_nth(FaultSys::Op::seek, 2);
    EXPECT_EQ(d4go(2), -1);
    faults.short_nth(FaultSys::Op::read, 1, 3);
    EXPECT_EQ(d4go(1), -1);
    faults.fail_nth(FaultSys::Op::read, 2);
    EXPECT_EQ(d4go(1), -1);
  }
  EXPECT_EQ(rec.reports, (std::vector<Report>{
                             {150, {"T.DBF"}}, {140, {"T.DBF", "Record: ", "1"}}, {140, {"T.DBF", "Record: ", "1"}}}));
}

TEST_F(ReadTest, BlankFillsTheRecordBuffer) {
  write_file("t.dbf", numbered_table(3));
  ASSERT_GE(d4open("t"), 0);
  // Loads digits into the buffer first, so the blanks checked below can only come from d4blank.
  ASSERT_EQ(d4go(2), 0);
  d4blank();
  EXPECT_EQ(record_text(), "     ");
  EXPECT_EQ(d4ptr()->record[5], 0);
}

}  // namespace
