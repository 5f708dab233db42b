// Replacing builds (i4replace): the new file takes the old one's place only when it is
// complete and written through; a failure at any step (the build, writing through,
// the rename, a write in the middle) reports once, keeps the old file byte for byte
// and leaves no temporary file; the new name reaches the disk before the build returns.
#include <gtest/gtest.h>

#include <cerrno>

#include "fault_sys.h"
#include "index/replace.h"
#include "index_test_fixture.h"

namespace {

class ReplaceTest : public IndexTest {
 protected:
  void SetUp() override {
    std::vector<std::string> records;
    for (int i = 0; i < 3000; i++) records.push_back("key" + std::to_string((i * 7919) % 3001));
    write_table("T.DBF", {{"K", 'C', 10, 0}}, records);
    write_file("K.NDX", "the old index");
    open("t");
  }
};

TEST_F(ReplaceTest, ASuccessfulBuildIsTheFileOfACreate) {
  int16_t index = i4replace("k", "K", 0, nullptr);
  ASSERT_GE(index, 0);
  EXPECT_STREQ(i3index(index)->name, "K.NDX");
  EXPECT_EQ(i4current(), index);
  EXPECT_EQ(i4close(index), 0);
  const std::string replaced = read_file("K.NDX");
  ASSERT_GE(i4create("fresh", "K", 0, 0, nullptr), 0);
  EXPECT_EQ(replaced, read_file("FRESH.NDX"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"FRESH.NDX", "K.NDX", "T.DBF"}));
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ReplaceTest, EveryFailureKeepsTheOldFile) {
  struct Case {
    const char* name;
    FaultSys::Op op;  // the call that fails; count_ for none
    int n;            // from the n-th call on (create: every attempt at a free name)
    std::string expression;
    std::vector<Report> reports;
  };
  const std::vector<Case> cases = {
      {"expression", FaultSys::Op::count_, 0, "K+", {{580, {"K+"}}}},
      {"a write of the tree", FaultSys::Op::write, 3, "K", {{160, {}}}},
      {"the temporary file's creation", FaultSys::Op::create, 1, "K", {{100, {"K.NDX"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.clear();
    FaultSys faults;
    if (c.op == FaultSys::Op::create)
      faults.fail_from(c.op, c.n);
    else if (c.op != FaultSys::Op::count_)
      faults.fail_nth(c.op, c.n);
    EXPECT_LT(i4replace("k", c.expression.c_str(), 0, nullptr), 0);
    EXPECT_EQ(rec.reports, c.reports);
    EXPECT_TRUE(read_file("K.NDX") == "the old index");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
  }
}

// A rebuild of a sound index that the disk cannot hold (nor the file size limit, nor
// the device), failing at each of its writes in turn: the old index stays byte for byte
// and opens and reads as before; no temporary file is left.
TEST_F(ReplaceTest, AFailureAtEachWriteKeepsAGoodIndexUsable) {
  ASSERT_GE(i4replace("k", "K", 1, nullptr), 0);  // unique: 3000 keys of 3001 values
  ASSERT_EQ(d4unlock(-1), 0);
  const std::string old = read_file("K.NDX");
  int failures = 0;
  for (int error : {ENOSPC, EFBIG, EIO})
    for (int k = 1;; k++) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " write " << k);
      rec.clear();
      int16_t rc;
      {
        FaultSys faults;
        faults.fail_write_nth(k, error);
        rc = i4replace("k", "K", 1, nullptr);
      }
      if (rc >= 0) {
        EXPECT_TRUE(rec.reports.empty());
        EXPECT_EQ(read_file("K.NDX"), old);  // the same build
        ASSERT_EQ(i4close(rc), 0);
        break;
      }
      failures++;
      ASSERT_EQ(rec.reports.size(), 1u);
      EXPECT_EQ(rec.reports[0].number, 160);
      ASSERT_TRUE(read_file("K.NDX") == old);
      EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
      EXPECT_EQ(i4lookup("K.NDX"), -1);
      const int16_t x = i4open("k");
      ASSERT_GE(x, 0);
      int32_t keys = 0;
      for (int32_t r = i4top(x); r == 0; r = i4skip(x, 1) == 1 ? 0 : 1) keys++;
      EXPECT_EQ(keys, 3000);
      ASSERT_EQ(i4close(x), 0);
    }
  EXPECT_GE(failures, 3);
}

// Writing through and renaming, the two steps after the build, failing.
int fail_sync(int) {
  errno = EIO;
  return -1;
}
int fail_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(ReplaceTest, WritingThroughAndRenamingFailures) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "rename");
    rec.clear();
    FaultSys faults;
    if (sync)
      faults.table.sync = fail_sync;
    else
      faults.table.rename = fail_rename;
    EXPECT_LT(i4replace("k", "K", 0, nullptr), 0);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{static_cast<int16_t>(sync ? 160 : 100), {"K.NDX"}}}));
    EXPECT_TRUE(read_file("K.NDX") == "the old index");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
    EXPECT_EQ(i4lookup("K.NDX"), -1);
  }
}

// The new file is written through, renamed, then its directory forced to the disk:
// a power loss once the build has returned finds the new index under the name; a
// directory that cannot be forced is reported (the new file has the name by then).
TEST_F(ReplaceTest, TheNewNameIsOnTheDiskWhenTheBuildReturns) {
  std::vector<FaultSys::Entry> log;
  {
    FaultSys faults;
    faults.model_disk();
    const int16_t index = i4replace("k", "K", 0, nullptr);
    ASSERT_GE(index, 0);
    const int fd = i3index(index)->file;
    ASSERT_EQ(i4close(index), 0);
    const std::string built = read_file("K.NDX");
    faults.power_loss_now();
    EXPECT_EQ(read_file("K.NDX"), built);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
    size_t synced = 0, renamed = 0, dir_synced = 0;
    for (size_t i = 0; i < faults.log.size(); i++) {
      const FaultSys::Entry& e = faults.log[i];
      if (e.op == FaultSys::Op::sync && e.fd == fd) synced = i;
      if (e.op == FaultSys::Op::rename) renamed = i;
      if (e.op == FaultSys::Op::sync_dir) dir_synced = i;
    }
    EXPECT_GT(synced, 0u);
    EXPECT_GT(renamed, synced);
    EXPECT_GT(dir_synced, renamed);
  }
  EXPECT_TRUE(rec.reports.empty());
  FaultSys faults;
  faults.fail_nth(FaultSys::Op::sync_dir, 1);
  EXPECT_LT(i4replace("k", "K", 0, nullptr), 0);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{160, {"K.NDX", "fsync errno", std::to_string(EIO)}}}));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
  EXPECT_EQ(i4lookup("K.NDX"), -1);
}

// An error hook that ends the program in the middle of a build (as ixbuild's does on
// an internal failure) removes the temporary file first: here the hook of a date that
// is no date, while the records are read.
std::string g_seen;
int16_t abandoning_hook(int16_t, const char* const*) {
  g_seen = i4replace_file();
  g_seen += file_exists(g_seen) ? " existed" : " missing";
  i4replace_abandon();
  return 1;
}

TEST_F(ReplaceTest, AnErrorHookCanAbandonTheBuild) {
  EXPECT_STREQ(i4replace_file(), "");
  U4ErrorHook old = u4error_hook(abandoning_hook);
  EXPECT_LT(i4replace("k", "STOD(K)", 0, nullptr), 0);
  u4error_hook(old);
  ASSERT_EQ(g_seen.size(), std::string("N4123456.TMP existed").size()) << g_seen;
  EXPECT_EQ(g_seen.substr(0, 2), "N4");
  EXPECT_EQ(g_seen.substr(8), ".TMP existed");
  EXPECT_STREQ(i4replace_file(), "");
  EXPECT_TRUE(read_file("K.NDX") == "the old index");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
}

}  // namespace
