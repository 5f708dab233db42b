// The rollback journal under the fault-injecting layer: the order of its writes and
// syncs beside the files', a crash at every sync and at every write of a change to a
// table and its index followed by the recovery of the next opening, a rollback within
// the process, a journal never completed, and one whose files other programs changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/journal.h"
#include "engine_test.h"
#include "fault_sys.h"
#include "index/replace.h"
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
  // the disk, the header's count, the index; then the unit is made. rebuild: the index
  // is built afresh beside its file and renamed over it instead, as index and pack do.
  static int16_t change(bool commit = true, bool rebuild = false) {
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
        u4sync(d4ptr()->file, "PEOPLE.DBF") < 0)
      return -1;
    if (rebuild) {
      if ((x = i4replace("PN", "NAME", 0, nullptr)) < 0) return -1;
    } else if (i4flush(x) < 0 || u4sync(i3index(x)->file, "PN.NDX") < 0) {
      return -1;
    }
    if (commit && u4journal_commit() < 0) return -1;
    return x;
  }
  // In a child process: the change, ended by a crash at the n-th call of op, or (power)
  // by a power loss there, which keeps only what was forced to the disk; n 0: a power
  // loss once the change is made. Its status.
  static int crashed_change(FaultSys::Op op, int n, bool power, bool rebuild) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      u4reset_all();
      FaultSys faults;
      if (n == 0) {
        faults.model_disk();
        const bool made = change(true, rebuild) >= 0;
        faults.power_loss_now();
        ::_exit(made ? FaultSys::kCrashed : 1);
      }
      if (power) {
        faults.power_loss_nth(op, n);
      } else {
        faults.crash_nth(op, n);
      }
      ::_exit(change(true, rebuild) >= 0 ? 0 : 1);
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
  size_t last_file_sync = 0, removed = 0, first_header = 0, first_file_write = 0, commit_mark = 0, mark_sync = 0;
  std::vector<size_t> record_writes, table_syncs, dir_syncs;
  for (size_t i = 0; i < log.size(); i++) {
    const FaultSys::Entry& e = log[i];
    const int f = which(e.fd);
    if (e.op == FaultSys::Op::sync) {
      if (f < 0) journal_syncs++;
      if (f < 0 && commit_mark > 0 && mark_sync == 0) mark_sync = i;
      if (f >= 0) last_file_sync = i;
      if (f == 0) table_syncs.push_back(i);
    }
    if (e.op == FaultSys::Op::sync_dir) dir_syncs.push_back(i);
    if (e.op == FaultSys::Op::write && f >= 0 && first_file_write == 0) first_file_write = i;
    // The journal's magic number cleared: 8 bytes at its start, after every file sync.
    if (e.op == FaultSys::Op::write && f < 0 && e.offset == 0 && e.length == 8) commit_mark = i;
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
  // The journal's name is on the disk (its header synced, then its directory) before
  // the first write to a file.
  ASSERT_EQ(dir_syncs.size(), 2u);
  ASSERT_GT(first_file_write, 0u);
  EXPECT_LT(dir_syncs[0], first_file_write);
  EXPECT_GT(dir_syncs[0], 0u);
  EXPECT_EQ(log[dir_syncs[0] - 1].op, FaultSys::Op::sync);
  // The change is made (the journal's mark cleared and forced) only after both files are
  // forced to the disk; then the journal goes, and its removal is forced too.
  ASSERT_GT(commit_mark, last_file_sync);
  EXPECT_GT(mark_sync, commit_mark);
  EXPECT_GT(removed, mark_sync);
  EXPECT_GT(dir_syncs[1], removed);
  EXPECT_FALSE(file_exists("PEOPLE.JNL"));
}

// The change (made in place, or with the index rebuilt and renamed over the old one)
// crashed at every sync, every directory sync, every rename and every write of the
// layer, and cut by a power loss at each of them (only what was forced to the disk
// stays: the bytes of each file at its last sync, the names at the last directory
// sync), and by one just after the change was made: the next opening of the table
// finds the files as they were before (rolled back) or as a whole change leaves them,
// and the index follows the table.
TEST_F(JournalTest, ACrashAtEverySyncAndEveryWriteLeavesTheFilesBeforeOrAfter) {
  const FaultSys::Op ops[4] = {FaultSys::Op::sync, FaultSys::Op::sync_dir, FaultSys::Op::rename, FaultSys::Op::write};
  const char* names[4] = {"syncs", "directory syncs", "renames", "writes"};
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "index rebuilt" : "in place");
    write_file("PEOPLE.DBF", before.table);
    write_file("PN.NDX", before.index);
    int points[4] = {};
    {
      FaultSys faults;
      ASSERT_GE(change(true, rebuild), 0);
      for (int k = 0; k < 4; k++) points[k] = faults.calls(ops[k]);
    }
    u4reset_all();
    const Files after = files_now();
    ASSERT_FALSE(after == before);
    ASSERT_GE(points[0], 6);
    // The journal's name, its removal, and the new index's name.
    ASSERT_EQ(points[1], rebuild ? 3 : 2);
    ASSERT_EQ(points[2], rebuild ? 1 : 0);
    for (const bool power : {false, true}) {
      for (int k = 0; k < 4; k++) {
        int old_files = 0, runs = 0;
        for (int n = power && k == 0 ? 0 : 1; n <= points[k]; n++, runs++) {
          SCOPED_TRACE(std::string(power ? "power loss at " : "crash at ") + names[k] + " " + std::to_string(n));
          write_file("PEOPLE.DBF", before.table);
          write_file("PN.NDX", before.index);
          ASSERT_EQ(crashed_change(ops[k], n, power, rebuild), FaultSys::kCrashed);
          u4reset_all();
          rec.clear();
          ASSERT_GE(d4open("PEOPLE"), 0);
          EXPECT_TRUE(rec.reports.empty());
          EXPECT_FALSE(file_exists("PEOPLE.JNL"));
          const Files now = files_now();
          ASSERT_TRUE(now == before || now == after);
          // A change made is on the disk.
          if (n == 0) {
            EXPECT_TRUE(now == after);
          }
          old_files += now == before;
          expect_index_follows_table();
          u4reset_all();
        }
        // Up to the journal's mark every crash rolls back; the mark is the last write,
        // and a crash at its sync or later (the removal's directory sync) finds it
        // cleared already: the change stands.
        if (!power) {
          EXPECT_EQ(old_files, points[k] - (k == 0 || k == 1 ? 1 : 0)) << names[k];
        }
        if (points[k] > 0)
          std::printf("%s: %s at each of %d %s%s: %d runs, %d rolled back, the others whole\n",
                      rebuild ? "index rebuilt" : "in place", power ? "power lost" : "crashed", points[k], names[k],
                      power && k == 0 ? " and once the change was made" : "", runs, old_files);
      }
    }
  }
}

// Also after a commit that failed: at a file's sync, or at the sync of the journal's
// mark (the change then is not made, and the mark is taken back).
TEST_F(JournalTest, ARollbackWithinTheProcessPutsEveryByteBack) {
  for (const int failing : {0, 1, 3}) {
    SCOPED_TRACE(failing);
    write_file("PEOPLE.DBF", before.table);
    write_file("PN.NDX", before.index);
    u4reset_all();
    rec.clear();
    {
      FaultSys faults;
      ASSERT_GE(change(false), 0);
      if (failing > 0) {
        faults.fail_nth(FaultSys::Op::sync, faults.calls(FaultSys::Op::sync) + failing);
        EXPECT_LT(u4journal_commit(), 0);
        ASSERT_EQ(rec.reports.size(), 1u);
        EXPECT_EQ(rec.reports[0].number, 160);
        EXPECT_EQ(rec.reports[0].texts.back(), std::to_string(EIO));
        rec.clear();
      }
      EXPECT_GT(u4journal_rollback(), 0);
    }
    ASSERT_EQ(d4unlock(-1), 0);  // its writes are dropped
    u4journal_end();
    u4reset_all();
    EXPECT_TRUE(files_now() == before);
    EXPECT_FALSE(file_exists("PEOPLE.JNL"));
    EXPECT_TRUE(rec.reports.empty());
  }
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
  ASSERT_EQ(crashed_change(FaultSys::Op::sync, 5, false, false), FaultSys::kCrashed);
  const std::string journal = read_file("PEOPLE.JNL");
  const Files crashed = files_now();
  ASSERT_FALSE(crashed == before);
  // The same journal in the first form, whose slot holds one value a file.
  std::string first = journal;
  {
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(first[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(first[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(first[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(first[at + 3])) << 24;
    };
    const size_t count = u32(12), h = u32(16);
    std::string slot = first.substr(h, 4);
    for (size_t k = 0; k < count; k++) slot += first.substr(h + 4 + 16 * k, 12);
    uint32_t sum = 2166136261u;
    for (unsigned char c : slot) sum = (sum ^ c) * 16777619u;
    for (int i = 0; i < 4; i++) slot += static_cast<char>(sum >> (8 * i));
    first = first.substr(0, 7) + "1" + first.substr(8, h - 8) + slot + first.substr(h + 8 + 16 * count);
  }
  struct Case {
    const char* what;
    std::string journal;
    int16_t outcome;
  } cases[] = {
      {"whole", journal, 1},
      {"whole, of the first form", first, 1},
      // The header cut short: it never reached the disk, so no file was touched yet.
      {"header cut short", journal.substr(0, 30), 3},
      {"header changed", journal.substr(0, 40) + "x" + journal.substr(41), 3},
      // Marked as made (a power loss undid its removal): removed, nothing rolled back.
      {"marked as made", std::string(8, '\0') + journal.substr(8), 0},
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
  ASSERT_EQ(crashed_change(FaultSys::Op::sync, 5, false, false), FaultSys::kCrashed);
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
