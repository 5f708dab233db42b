// The rollback journal under the fault-injecting layer: the order of its writes and
// syncs beside the files', a crash at every sync and at every write of a change to a
// table and its index followed by the recovery of the next opening, a rollback within
// the process, a journal never completed, and one whose files other programs changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/journal.h"
#include "engine_test.h"
#include "fault_sys.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 2}};
constexpr int64_t kHeader = 32 + 2 * 32 + 1;

struct Files {
  std::string table, index;
  bool operator==(const Files&) const = default;
};
Files files_now() { return {read_file("PEOPLE.DBF"), read_file("PN.NDX")}; }

class JournalTest : public EngineTest {
 protected:
  // PEOPLE.DBF with 30 records and PN.NDX on NAME (25 keys a block: two levels).
  void SetUp() override {
    std::vector<std::string> records;
    for (int i = 0; i < 30; i++) records.push_back(record_of({pad("N" + std::to_string(i * 7 % 30), 10), ntext(i, 8, 2)}));
    ASSERT_GE(make_table("PEOPLE.DBF", kFields, records), 0);
    ASSERT_GE(i4create("PN", "NAME", 0, 0, nullptr), 0);
    u4reset_all();
    before = files_now();
  }
  // Opens the files and makes one change as a writing command does: a record
  // rewritten (its key moves), 40 appended (the tree splits), the records forced to
  // the disk, the header's count, the index; then the unit is made.
  static int16_t change(bool commit = true) {
    int16_t t = d4open("PEOPLE");
    int16_t x = i4open("PN");
    if (t < 0 || x < 0 || d4lock_all(1, 0) < 0) return -1;
    if (u4journal_begin("PEOPLE") < 0 || u4journal_add(d4ptr()->file, "PEOPLE.DBF", 1) < 0 ||
        u4journal_add(i3index(x)->file, "PN.NDX", 2) < 0)
      return -1;
    if (d4go(2) < 0) return -1;
    set_field(0, "BROWN");
    if (d4write(2) < 0) return -1;
    for (int i = 0; i < 40; i++) {
      set_field(0, "A" + std::to_string(i * 13 % 40));
      set_field(1, ntext(100 + i, 8, 2));
      if (d4append() < 0) return -1;
    }
    if (d4write_buffers(t) < 0 || u4sync(d4ptr()->file, "PEOPLE.DBF") < 0 || d4write_count() < 0 ||
        u4sync(d4ptr()->file, "PEOPLE.DBF") < 0 || i4flush(x) < 0 || u4sync(i3index(x)->file, "PN.NDX") < 0)
      return -1;
    if (commit && u4journal_commit() < 0) return -1;
    return x;
  }
  // In a child process: the change, ended by a crash at the n-th call of op. Its status.
  static int crashed_change(FaultSys::Op op, int n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      u4reset_all();
      FaultSys faults;
      faults.crash_nth(op, n);
      ::_exit(change() >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The index as the table's records say it should be, and as it is.
  static void expect_index_follows_table() {
    std::vector<Entry> want;
    for (int32_t r = 1; r <= d4reccount(); r++) {
      ASSERT_EQ(d4go(r), 0);
      want.push_back({std::string(reinterpret_cast<char*>(d4ptr()->record) + 1, 10), r});
    }
    std::sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.record < b.record;
    });
    int16_t x = i4open("PN");
    ASSERT_GE(x, 0);
    EXPECT_EQ(walk(x), want);
  }
  Files before;
};

TEST_F(JournalTest, TheJournalIsOnTheDiskBeforeAnOldByteChangesAndGoesAfterTheLastSync) {
  int table_fd = -1, index_fd = -1;
  std::vector<FaultSys::Entry> log;
  {
    FaultSys faults;
    ASSERT_GE(change(false), 0);
    table_fd = d4ptr()->file;
    index_fd = i3index(d4ptr()->index_head)->file;
    ASSERT_EQ(u4journal_commit(), 0);
    log = faults.log;
  }
  EXPECT_TRUE(rec.reports.empty());
  const int64_t base_length[2] = {static_cast<int64_t>(before.table.size()), static_cast<int64_t>(before.index.size())};
  auto which = [&](int fd) { return fd == table_fd ? 0 : fd == index_fd ? 1 : -1; };
  int journal_syncs = 0, overwrites = 0;
  size_t last_file_sync = 0, removed = 0, first_header = 0;
  std::vector<size_t> record_writes, table_syncs;
  for (size_t i = 0; i < log.size(); i++) {
    const FaultSys::Entry& e = log[i];
    const int f = which(e.fd);
    if (e.op == FaultSys::Op::sync) {
      if (f < 0) journal_syncs++;
      if (f >= 0) last_file_sync = i;
      if (f == 0) table_syncs.push_back(i);
    }
    if (e.op == FaultSys::Op::write && f >= 0 && e.offset < base_length[f]) {
      overwrites++;
      // The header and first ranges are forced to the disk before any old byte changes.
      EXPECT_GE(journal_syncs, 2) << "write " << i << " at " << e.offset << " of file " << f;
    }
    // (The end-of-file mark, one byte, goes with the header's count.)
    if (e.op == FaultSys::Op::write && f == 0 && e.offset >= kHeader && e.length > 1) record_writes.push_back(i);
    if (e.op == FaultSys::Op::write && f == 0 && e.offset <= 4 && e.offset + e.length >= 8 && first_header == 0)
      first_header = i;
    if (e.op == FaultSys::Op::remove) removed = i;
  }
  EXPECT_GT(overwrites, 0);
  // The records are on the disk before the header counts them.
  ASSERT_GT(first_header, 0u);
  ASSERT_FALSE(record_writes.empty());
  EXPECT_LT(record_writes.back(), first_header);
  bool synced_between = false;
  for (size_t i : table_syncs) synced_between = synced_between || (i > record_writes.back() && i < first_header);
  EXPECT_TRUE(synced_between);
  // The journal goes (the change is made) only after both files are forced to the disk.
  EXPECT_GT(removed, last_file_sync);
  EXPECT_FALSE(file_exists("PEOPLE.JNL"));
}

// The change crashed at every sync, and at every write, of the layer: the next opening
// of the table finds the files as they were before (rolled back) or as a whole change
// leaves them, and the index follows the table.
TEST_F(JournalTest, ACrashAtEverySyncAndEveryWriteLeavesTheFilesBeforeOrAfter) {
  int syncs = 0, writes = 0;
  {
    FaultSys faults;
    ASSERT_GE(change(), 0);
    syncs = faults.calls(FaultSys::Op::sync);
    writes = faults.calls(FaultSys::Op::write);
  }
  u4reset_all();
  const Files after = files_now();
  ASSERT_FALSE(after == before);
  ASSERT_GE(syncs, 6);
  for (FaultSys::Op op : {FaultSys::Op::sync, FaultSys::Op::write}) {
    const int points = op == FaultSys::Op::sync ? syncs : writes;
    int old_files = 0;
    for (int n = 1; n <= points; n++) {
      SCOPED_TRACE((op == FaultSys::Op::sync ? "sync " : "write ") + std::to_string(n));
      write_file("PEOPLE.DBF", before.table);
      write_file("PN.NDX", before.index);
      ASSERT_EQ(crashed_change(op, n), FaultSys::kCrashed);
      u4reset_all();
      rec.clear();
      ASSERT_GE(d4open("PEOPLE"), 0);
      EXPECT_TRUE(rec.reports.empty());
      EXPECT_FALSE(file_exists("PEOPLE.JNL"));
      const Files now = files_now();
      ASSERT_TRUE(now == before || now == after);
      old_files += now == before;
      expect_index_follows_table();
      u4reset_all();
    }
    // Up to the journal's removal every crash rolls back; only the syncs that make the
    // change whole come after it (none: the removal is the last call).
    EXPECT_EQ(old_files, points) << (op == FaultSys::Op::sync ? "syncs" : "writes");
    std::printf("crashed at each of %d %s: all rolled back\n", points, op == FaultSys::Op::sync ? "syncs" : "writes");
  }
}

TEST_F(JournalTest, ARollbackWithinTheProcessPutsEveryByteBack) {
  ASSERT_GE(change(false), 0);
  EXPECT_GT(u4journal_rollback(), 0);
  ASSERT_EQ(d4unlock(-1), 0);  // its writes are dropped
  u4journal_end();
  u4reset_all();
  EXPECT_TRUE(files_now() == before);
  EXPECT_FALSE(file_exists("PEOPLE.JNL"));
  EXPECT_TRUE(rec.reports.empty());
}

// A file added once the unit has changed something could not be put back: refused
// with a report, and the rollback still puts back every byte of the files it holds.
TEST_F(JournalTest, AFileAddedAfterTheFirstChangeIsRefused) {
  ASSERT_GE(change(false), 0);
  const int16_t other = u4open("PN.NDX", 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(u4journal_add(other, "OTHER", 0), -1);
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0].number, 160);
  EXPECT_EQ(rec.reports[0].texts.front(), "OTHER");
  u4close(other);
  EXPECT_GT(u4journal_rollback(), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  u4journal_end();
  u4reset_all();
  EXPECT_TRUE(files_now() == before);
}

TEST_F(JournalTest, AJournalCutShortOrChangedIsJudgedByItsChecksums) {
  // A crash in the middle of the change leaves the journal; keep a copy.
  write_file("PEOPLE.DBF", before.table);
  ASSERT_EQ(crashed_change(FaultSys::Op::sync, 5), FaultSys::kCrashed);
  const std::string journal = read_file("PEOPLE.JNL");
  const Files crashed = files_now();
  ASSERT_FALSE(crashed == before);
  struct Case {
    const char* what;
    std::string journal;
    int16_t outcome;
  } cases[] = {
      {"whole", journal, 1},
      // The header cut short: it never reached the disk, so no file was touched yet.
      {"header cut short", journal.substr(0, 30), 3},
      {"header changed", journal.substr(0, 40) + "x" + journal.substr(41), 3},
      // A range after the last checkpoint cut short (its writes were still held): the
      // checkpoints before it hold.
      {"range after the last checkpoint cut short", journal + std::string("\0\0\0\0\x10\0\0\0\0", 9), 1},
      {"range after the last checkpoint with a wrong checkpoint",
       journal + std::string("\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0x\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 29), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("PEOPLE.DBF", crashed.table);
    write_file("PN.NDX", crashed.index);
    write_file("PEOPLE.JNL", c.journal);
    u4reset_all();
    ASSERT_GE(d4open("PEOPLE"), 0);
    EXPECT_EQ(u4journal_last().outcome, c.outcome);
    EXPECT_EQ(u4journal_last().outcome, 0);  // reported once, then cleared
    EXPECT_FALSE(file_exists("PEOPLE.JNL"));
    if (c.outcome == 1) {
      EXPECT_TRUE(files_now() == before);
    } else {
      EXPECT_TRUE(files_now() == crashed);
    }
  }
}

TEST_F(JournalTest, FilesChangedSinceByAnotherProgramAreNotRolledBack) {
  ASSERT_EQ(crashed_change(FaultSys::Op::sync, 5), FaultSys::kCrashed);
  const std::string journal = read_file("PEOPLE.JNL");
  const Files crashed = files_now();
  // Another program appends a record and counts it; another raises the index's counter.
  struct Case {
    const char* what;
    int at;  // 0 table, 1 index
    int offset;
  } cases[] = {{"record count", 0, 4}, {"change counter", 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files now = crashed;
    std::string& bytes = c.at == 0 ? now.table : now.index;
    bytes[c.offset] = static_cast<char>(bytes[c.offset] + 1);
    write_file("PEOPLE.DBF", now.table);
    write_file("PN.NDX", now.index);
    write_file("PEOPLE.JNL", journal);
    u4reset_all();
    int16_t t = -1;
    {
      ASSERT_GE(t = d4open("PEOPLE"), 0);
    }
    const U4Recovery r = u4journal_last();
    EXPECT_EQ(r.outcome, 2);
    EXPECT_EQ(r.pid > 0, true);
    EXPECT_NE(std::string(r.found).find(c.at == 0 ? "PEOPLE.DBF counts other records" : "PN.NDX was changed since"),
              std::string::npos)
        << r.found;
    ASSERT_EQ(r.indexes, 1);
    EXPECT_NE(std::string(r.index_names[0]).find("PN.NDX"), std::string::npos);
    EXPECT_TRUE(files_now() == now);
    EXPECT_FALSE(file_exists("PEOPLE.JNL"));
  }
}

}  // namespace
