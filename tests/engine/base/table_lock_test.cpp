// The table lock protocol on a real table, checked from a second process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine_test.h"
#include "fault_sys.h"
#include "index/index.h"
#include "table/table.h"

namespace {

// A table of one field NAME C 10 with the given number of records.
std::string small_table(int records) {
  // The header's record count stays zero, yet the tests expect d4reccount to give 12 for a table
  // of twelve records.
  std::string h(32, '\0');
  h[0] = 3;
  h[8] = 65;   // header length 65
  h[10] = 11;  // record length 11
  std::string f(32, '\0');
  f.replace(0, 4, "NAME");
  f[11] = 'C';
  f[16] = 10;
  // 32 + 32 bytes and the closing carriage return make the 65 bytes stored as header length.
  std::string t = h + f + "\r";
  // Each record is a blank flag byte, "RECORD", three digits and a blank: 1 + 6 + 3 + 1 = 11
  // bytes. The length holds for up to 900 records.
  for (int i = 0; i < records; i++) t += " RECORD" + std::to_string(i + 100) + " ";
  return t;
}

// Which of the given lock ranges another process finds busy: one letter per range,
// 'b' busy, 'f' free; asking for exclusive locks, or for shared ones.
std::string probe(const char* name, std::vector<std::pair<int32_t, int32_t>> ranges, bool shared = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int16_t fd = u4open(name, shared ? U4OPEN_READ : 0);
    std::string out;
    for (auto [off, len] : ranges) {
      int16_t rc = shared ? u4lock_shared(fd, off, len, 0) : u4lock(fd, off, len, 0);
      out += rc == -2 ? 'b' : rc == 0 ? 'f' : 'e';
      if (rc == 0) u4unlock(fd, off, len);
    }
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

constexpr int32_t L = U4LOCK_OFFSET;

class TableLockTest : public EngineTest {
 protected:
  void SetUp() override {
    write_file("cust.dbf", small_table(12));
    ASSERT_GE(d4open("cust"), 0);
  }
  TableState* t() { return d4ptr(); }
};

TEST_F(TableLockTest, OneRecordLockAtATime) {
  ASSERT_EQ(d4lock(5, 0), 0);
  // Record n is locked as the single byte at L + n, so record 5 is L + 5; the byte at L itself is
  // the append lock.
  EXPECT_EQ(probe("cust.dbf", {{L + 5, 1}, {L + 9, 1}}), "bf");
  ASSERT_EQ(d4lock(9, 0), 0);
  EXPECT_EQ(probe("cust.dbf", {{L + 5, 1}, {L + 9, 1}, {L, 1}}), "fbf");
  EXPECT_EQ(t()->locked_record, 9);
  EXPECT_EQ(d4locked(9), 1);
  EXPECT_EQ(d4locked(5), 0);
  EXPECT_EQ(d4locked(0), 0);
  EXPECT_EQ(d4locked(-1), 0);
}

TEST_F(TableLockTest, AppendAndRecordLocksTogether) {
  ASSERT_EQ(d4lock(3, 0), 0);
  ASSERT_EQ(d4lock(0, 0), 0);
  // lock_state is 0 with the append lock, 1 with the whole file and -1 with neither; a record lock
  // is kept apart in locked_record, so both can be held together.
  EXPECT_EQ(t()->lock_state, 0);
  EXPECT_EQ(t()->locked_record, 3);
  EXPECT_EQ(probe("cust.dbf", {{L, 1}, {L + 3, 1}}), "bb");
  // Record 0 names the append lock alone and leaves record 3 locked, while -1 below releases both.
  ASSERT_EQ(d4unlock(0), 0);
  EXPECT_EQ(probe("cust.dbf", {{L, 1}, {L + 3, 1}}), "fb");
  ASSERT_EQ(d4lock(0, 0), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(probe("cust.dbf", {{L, 1}, {L + 3, 1}}), "ff");
  EXPECT_EQ(t()->lock_state, -1);
  EXPECT_EQ(t()->locked_record, 0);
}

TEST_F(TableLockTest, AnyNegativeRecordTakesTheWholeFile) {
  ASSERT_EQ(d4lock(4, 0), 0);
  ASSERT_EQ(d4lock(-7, 0), 0);
  EXPECT_EQ(t()->lock_state, 1);
  EXPECT_EQ(t()->locked_record, 0);  // the record lock was released first
  EXPECT_EQ(probe("cust.dbf", {{L, 1}, {L + 1, 1}, {L + 4, 1}, {L + 999999999, 1}}), "bbbb");
  EXPECT_EQ(d4locked(77), 1);
  EXPECT_EQ(d4locked(-1), 1);
  {
    FaultSys faults;  // covered requests make no system call
    EXPECT_EQ(d4lock(5, 0), 0);
    EXPECT_EQ(d4lock(0, 0), 0);
    EXPECT_EQ(d4lock(-1, 0), 0);
    EXPECT_EQ(faults.calls(FaultSys::Op::lock), 0);
  }
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(probe("cust.dbf", {{L, L}}), "f");
}

// A table opened for reading: a read-only file, the same ranges locked shared, so that
// other readers get in and writers do not; closed, its name opens afresh.
TEST_F(TableLockTest, ReadOnlyTablesTakeSharedLocks) {
  write_file("ro.dbf", small_table(6));
  ASSERT_EQ(chmod("ro.dbf", 0444), 0);
  const int16_t h = d4open_read("ro");
  ASSERT_GE(h, 0);
  EXPECT_EQ(d4ptr()->read_only, 1);
  EXPECT_EQ(d4open_read("RO.DBF"), h);
  ASSERT_EQ(d4lock_all(0, 0), 0);
  EXPECT_EQ(probe("ro.dbf", {{L, L}, {L, 1}, {L + 4, 1}}), "bbb");
  EXPECT_EQ(probe("ro.dbf", {{L, L}, {L + 4, 1}}, true), "ff");
  ASSERT_EQ(d4go(4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d4ptr()->record), 11), " RECORD103 ");
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(probe("ro.dbf", {{L, L}}), "f");
  ASSERT_EQ(d4lock(2, 0), 0);
  EXPECT_EQ(probe("ro.dbf", {{L + 2, 1}, {L + 3, 1}}), "bf");
  EXPECT_EQ(probe("ro.dbf", {{L + 2, 1}}, true), "f");
  // The file is never written: a write through the table fails and leaves it as it was.
  std::memcpy(d4ptr()->record + 1, "CHANGED   ", 10);
  EXPECT_LT(d4write(2), 0);
  EXPECT_EQ(read_file("ro.dbf"), small_table(6));
  ASSERT_EQ(d4close(h), 0);
  EXPECT_EQ(d4find("ro"), -1);
  EXPECT_EQ(probe("ro.dbf", {{L, L}}), "f");
  EXPECT_EQ(d4close(h), -1);
  EXPECT_EQ(d4ptr(), nullptr);  // the closed table was current
  ASSERT_EQ(chmod("ro.dbf", 0644), 0);
  const int16_t again = d4open("ro");
  ASSERT_GE(again, 0);
  EXPECT_EQ(d4ptr()->read_only, 0);
}

TEST_F(TableLockTest, BusyChangesNothing) {
  // Two pipes order the processes: ready tells that the child has its lock, and done keeps the
  // child alive, and the lock held, until the parent has finished its requests.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int16_t fd = u4open("cust.dbf", 0);
    char c = u4lock(fd, L + 2, 1, 0) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ASSERT_EQ(d4lock(6, 0), 0);
  EXPECT_EQ(d4lock(2, 0), -2);
  // The request released record 6 first, as taking another record always does.
  EXPECT_EQ(t()->locked_record, 0);
  // The whole-file range includes the child's byte at L + 2, so one foreign record lock is enough
  // to refuse it.
  EXPECT_EQ(d4lock(-1, 0), -2);
  EXPECT_EQ(t()->lock_state, -1);
  EXPECT_TRUE(rec.reports.empty());
  ASSERT_EQ(write(done[1], "x", 1), 1);
  // The child's lock goes when its process ends, so the parent must wait for that before asking
  // for record 2 again.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(d4lock(2, 0), 0);
}

TEST_F(TableLockTest, NoCurrentTable) {
  d4select(-1);
  g_engine.current = -1;
  EXPECT_EQ(d4lock(1, 0), -1);
  EXPECT_EQ(d4unlock(-1), -1);
  EXPECT_EQ(d4lock_all(0, 0), -1);
  EXPECT_EQ(d4locked(1), 0);
  // Three reports for four calls: d4locked answers 0 without reporting that no table is current.
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{240, 240, 240}));
}

TEST_F(TableLockTest, IndexesFollowTheTableLocks) {
  ASSERT_GE(i4create("names", "NAME", 0, 0, nullptr), 0);
  // Releases what creating the index may have left locked, so the first probe starts from a free
  // file.
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}}), "f");
  ASSERT_EQ(d4lock_all(0, 1), 0);
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}}), "b");
  EXPECT_EQ(probe("cust.dbf", {{L, L}}), "b");
  ASSERT_EQ(d4unlock(0), 0);  // the append lock alone: the index stays locked
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}}), "b");
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}, {L, 1}}), "ff");
  EXPECT_EQ(probe("cust.dbf", {{L, L}}), "f");
  // Reading a record that is not locked releases the indexes too.
  ASSERT_EQ(d4lock_all(0, 0), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  // The index is locked on its own here, with no lock on the table, so d4go(3) reads an unlocked
  // record.
  ASSERT_EQ(i4lock(i4current(), 0), 0);
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}}), "b");
  ASSERT_EQ(d4go(3), 0);
  EXPECT_EQ(probe("NAMES.NDX", {{L, 1}}), "f");
  EXPECT_TRUE(rec.reports.empty());
}

// A platform layer without byte-range locking: every lock and unlock call fails with
// "not supported".
int unsupported_lock(int, int64_t, int64_t, bool) {
  errno = ENOTSUP;
  return -1;
}
int unsupported_unlock(int, int64_t, int64_t) {
  // A different errno from the lock stub: both values must be taken as "not supported" and turned
  // into success.
  errno = ENOSYS;
  return -1;
}

TEST_F(TableLockTest, WithoutLockingEveryLockAndUnlockSucceeds) {
  // Copying the real layer and replacing two entries keeps reads and writes working on the open
  // table.
  U4Sys no_locks = u4sys_posix;
  no_locks.lock = unsupported_lock;
  no_locks.unlock = unsupported_unlock;
  u4sys = &no_locks;
  EXPECT_EQ(u4lock(t()->file, L, 1, 0), 0);
  EXPECT_EQ(u4lock(t()->file, L, 1, 1), 0);
  EXPECT_EQ(u4unlock(t()->file, L, 1), 0);
  EXPECT_EQ(d4lock(3, 0), 0);
  EXPECT_EQ(t()->locked_record, 3);
  EXPECT_EQ(d4lock(0, 1), 0);
  EXPECT_EQ(t()->lock_state, 0);
  EXPECT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(t()->locked_record, 0);
  EXPECT_EQ(t()->lock_state, -1);
  EXPECT_EQ(d4lock(-1, 0), 0);
  EXPECT_EQ(t()->lock_state, 1);
  EXPECT_EQ(d4unlock(-1), 0);
  // The replacement is a local variable, so the global pointer must be put back before the test
  // returns.
  u4sys = &u4sys_posix;
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(TableLockTest, ARefusedUnlockReports450AndStillForgetsTheLock) {
  ASSERT_EQ(d4lock(-1, 0), 0);
  ASSERT_EQ(d4reccount(), 12);
  // The count is kept in the table state while the whole file is locked; the unlock below sets it
  // back to -1 even though it fails.
  EXPECT_EQ(t()->record_count, 12);
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::unlock, 1);
    EXPECT_EQ(d4unlock(-1), -1);
  }
  EXPECT_EQ(rec.reports, (std::vector<Report>{{450, {}}}));
  EXPECT_EQ(t()->lock_state, -1);
  EXPECT_EQ(t()->locked_record, 0);
  EXPECT_EQ(t()->record_count, -1);
  // Clears the first 450, so the next comparison sees the report of the record unlock alone.
  rec.clear();
  ASSERT_EQ(d4lock(7, 0), 0);
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::unlock, 1);
    EXPECT_EQ(d4unlock(7), -1);
  }
  EXPECT_EQ(rec.reports, (std::vector<Report>{{450, {}}}));
  EXPECT_EQ(t()->locked_record, 0);
}

TEST(TableOpenByName, LowerCaseFilesOpenThroughUpperCaseNames) {
  // This test has no fixture, so it resets the engine and makes its own directory; the reset at
  // the end closes the table while the directory still exists.
  u4reset_all();
  TempDir dir;
  std::filesystem::create_directory("data");
  write_file("data/customer.dbf", small_table(2));
  int16_t h = d4open("data/customer");
  ASSERT_GE(h, 0);
  // The name is kept in upper case although the file on disk is in lower case.
  EXPECT_STREQ(d4name(), "DATA/CUSTOMER.DBF");
  EXPECT_EQ(d4reccount(), 2);
  u4reset_all();
}

}  // namespace
