// Opening, creating and replacing files; case-insensitive lookup; byte-range locks
// between real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine_test.h"
#include "fault_sys.h"
#include "process.h"

namespace {

// Checks how files are opened, created, replaced and found by name, and how byte-range locks
// behave when another process holds them. Opening tests compare the descriptor with the reports
// recorded in rec, since some failures report a number and others stay silent. Lock tests put the
// competing lock in a separate process, through LockHolder or in_child, and place the ranges
// relative to U4LOCK_OFFSET. Names are relative to the test's own directory, apart from the one
// absolute path built from dir.
class FileTest : public EngineTest {};

TEST_F(FileTest, OpenModes) {
  write_file("old.dat", "abc");
  // A number of 0 covers two outcomes: a successful open, and modes 8 and 9, which fail without a
  // report. A missing file gives 120 in modes 0 and 4 but 100 in modes 3, 5 and 7; mode 1 gives
  // 100 because old.dat already exists.
  struct Case {
    const char* name;
    int16_t mode;
    bool ok;
    int16_t number;  // report on failure, 0 none
  } cases[] = {
      {"old.dat", 0, true, 0},     {"none.dat", 0, false, 120}, {"none.dat", 4, false, 120},
      {"none.dat", 3, false, 100}, {"none.dat", 5, false, 100}, {"none.dat", 7, false, 100},
      {"old.dat", 1, false, 100},  {"none.dat", 8, false, 0},   {"old.dat", 9, false, 0},
      {"old.dat", 6, true, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because the comparison below expects exactly this case's reports.
    rec.clear();
    int16_t fd = u4open(c.name, c.mode);
    EXPECT_EQ(fd >= 0, c.ok) << c.name << " mode " << c.mode;
    if (fd >= 0) u4close(fd);
    if (c.number != 0)
      EXPECT_EQ(rec.reports, (std::vector<Report>{{c.number, {c.name}}})) << c.name << " mode " << c.mode;
    else
      EXPECT_TRUE(rec.reports.empty()) << c.name << " mode " << c.mode;
  }
  // The failed opens must not leave a file behind; a none.dat created by one row would also change
  // what the later rows meet.
  EXPECT_FALSE(file_exists("none.dat"));
}

TEST_F(FileTest, CreateNewAndReplace) {
  int16_t fd = u4open("new.dat", 1);
  ASSERT_GE(fd, 0);
  u4close(fd);
  EXPECT_EQ(read_file("new.dat"), "");
  // Gives the file contents first, so that the empty result after mode 2 proves they were
  // discarded.
  write_file("new.dat", "old contents");
  fd = u4open("new.dat", 2);
  ASSERT_GE(fd, 0);
  u4close(fd);
  EXPECT_EQ(read_file("new.dat"), "");
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(FileTest, NamesAreFoundWithoutRegardToCase) {
  std::filesystem::create_directory("data");
  write_file("data/customer.dbf", "x");
  int16_t fd = u4open("DATA/CUSTOMER.DBF", 0);
  EXPECT_GE(fd, 0);
  u4close(fd);
  // Replacing keeps the spelling that exists: no second case variant appears.
  fd = u4open("DATA/CUSTOMER.DBF", 2);
  ASSERT_GE(fd, 0);
  u4close(fd);
  EXPECT_EQ(TempDir::files_in("data"), (std::vector<std::string>{"customer.dbf"}));
  // Creating a new name keeps the name given; a variant blocks an exclusive create.
  fd = u4open("DATA/NEW.NDX", 1);
  ASSERT_GE(fd, 0);
  u4close(fd);
  EXPECT_EQ(u4open("data/new.ndx", 1), -1);
  EXPECT_EQ(TempDir::files_in("data"), (std::vector<std::string>{"NEW.NDX", "customer.dbf"}));
  char resolved[256];
  u3resolve("Data/Customer.DBF", resolved, sizeof resolved);
  EXPECT_STREQ(resolved, "data/customer.dbf");
  // Each part of the path is matched in turn: "Data" becomes "data", but nothing there matches
  // "Missing", so from that point on the given spelling stays, even though data does hold a
  // customer.dbf.
  u3resolve("Data/Missing/Customer.DBF", resolved, sizeof resolved);
  EXPECT_STREQ(resolved, "data/Missing/Customer.DBF");
  std::string abs = dir.path() + "/DATA/CUSTOMER.DBF";
  u3resolve(abs.c_str(), resolved, sizeof resolved);
  EXPECT_EQ(std::string(resolved), dir.path() + "/data/customer.dbf");
}

// A second process that opens the file itself and locks a range in it.
std::function<int()> locker(const char* name, int32_t offset, int32_t length) {
  // Captures by value because the function runs after locker has returned. Only the pointer to the
  // name is copied, so the name must live on, as the literals passed here do. The result -9 tells
  // a failed open from the lock results -1 and -2.
  return [=] {
    int16_t fd = u4open(name, 0);
    return fd >= 0 ? u4lock(fd, offset, length, 0) : -9;
  };
}

TEST_F(FileTest, BusyLockReturnsMinusTwoOrWaits) {
  write_file("t.dat", "");
  int16_t fd = u4open("t.dat", 0);
  ASSERT_GE(fd, 0);
  // The next check needs the range to be held as soon as this constructor returns.
  LockHolder other(locker("t.dat", U4LOCK_OFFSET + 5, 1));
  EXPECT_EQ(u4lock(fd, U4LOCK_OFFSET + 5, 1, 0), -2);
  EXPECT_EQ(u4lock(fd, U4LOCK_OFFSET + 6, 1, 0), 0);  // a neighbouring record is free
  auto start = std::chrono::steady_clock::now();
  // The release has to come from another thread, as this one is stuck in the waiting lock call
  // until the range is free.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
  });
  EXPECT_EQ(u4lock(fd, U4LOCK_OFFSET + 5, 1, 1), 0);  // blocks until the holder lets go
  releaser.join();
  // The clock starts before the thread does, so a real wait takes about 300 ms; the bound leaves
  // 50 ms of slack. A call that returned at once would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(u4unlock(fd, U4LOCK_OFFSET + 5, 1), 0);
  EXPECT_TRUE(rec.reports.empty());
  u4close(fd);
}

TEST_F(FileTest, WholeFileRangeCoversAppendAndEveryRecord) {
  write_file("t.dat", "");
  // Offset and length are the same value, so the range runs from U4LOCK_OFFSET up to, but not
  // including, twice that. It has to reach past U4LOCK_OFFSET + 999999999, while byte 0 lies below
  // it and stays free.
  LockHolder other(locker("t.dat", U4LOCK_OFFSET, U4LOCK_OFFSET));
  // The outcome travels back as an exit status, since a failed expectation recorded in another
  // process would not reach this test.
  int status = in_child([] {
    int16_t fd = u4open("t.dat", 0);
    bool ok = u4lock(fd, U4LOCK_OFFSET, 1, 0) == -2 && u4lock(fd, U4LOCK_OFFSET + 1, 1, 0) == -2 &&
              u4lock(fd, U4LOCK_OFFSET + 999999999, 1, 0) == -2 && u4lock(fd, 0, 1, 0) == 0;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FileTest, LockAndUnlockFailuresReport) {
  write_file("t.dat", "");
  int16_t fd = u4open("t.dat", 0);
  ASSERT_GE(fd, 0);
  // Descriptor -1 makes the system call fail with EBADF. The lock report carries that errno as
  // text, while the unlock report below has a number only.
  EXPECT_EQ(u4lock(-1, U4LOCK_OFFSET, 1, 0), -1);
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0].number, 400);
  EXPECT_EQ(rec.reports[0].texts, (std::vector<std::string>{"errno", std::to_string(EBADF)}));
  rec.clear();
  EXPECT_EQ(u4unlock(-1, U4LOCK_OFFSET, 1), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{450, {}}}));
  u4close(fd);
}

}  // namespace

// Forcing a directory: through the layer, of the directory the name is in (found
// without regard to case); a failure reported once with the name and the system's
// error, except where the directory cannot be forced or opened to read (the names then
// last as the system keeps them); a layer without the service keeps nothing back.
int g_error = 0;
std::string g_named;
int stub_sync_dir(const char* name) {
  g_named = name;
  errno = g_error;
  return g_error == 0 ? 0 : -1;
}

TEST_F(FileTest, ADirectorySyncReportsOnlyRealFailures) {
  std::filesystem::create_directory("Sub");
  EXPECT_EQ(u4sys_posix.sync_dir("sub/NEW.DBF"), 0);  // the directory, the file not there
  EXPECT_EQ(u4sys_posix.sync_dir("none/NEW.DBF"), -1);
  EXPECT_EQ(errno, ENOENT);
  FaultSys faults;
  struct Case {
    int error;
    int16_t rc;
    std::vector<Report> reports;
  } cases[] = {
      {0, 0, {}},
      {EINVAL, 0, {}},
      {EACCES, 0, {}},
      {EIO, -1, {{160, {"sub/T.DBF", "fsync errno", std::to_string(EIO)}}}},
  };
  faults.table.sync_dir = stub_sync_dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    rec.clear();
    g_error = c.error;
    EXPECT_EQ(u4sync_dir("sub/T.DBF"), c.rc);
    EXPECT_EQ(g_named, "sub/T.DBF");
    EXPECT_EQ(rec.reports, c.reports);
  }
  faults.table.sync_dir = nullptr;
  rec.clear();
  EXPECT_EQ(u4sync_dir("sub/T.DBF"), 0);
  EXPECT_TRUE(rec.reports.empty());
}
