// dbtk's writing commands cut off: append killed with SIGKILL in the middle of 100,000
// records, append stopped by a full disk (a file size limit on the process, which
// refuses writes past it as a full disk does), and every writing command killed at
// random moments, the commands that write memos too. Afterwards the next command rolls
// the unfinished change back: the files hold exactly what they held before the command,
// or everything it wrote, and check finds the table and its indexes sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;

// n records of the form K + 7 digits (seeded, so repeatable), AMOUNT i with 2 decimals:
// the CSV text, and each record as the table stores it (C 12, N 10 2).
struct Input {
  std::string csv = "NAME,AMOUNT\n";
  std::vector<std::string> records;
};
Input make_input(int n) {
  Input in;
  std::mt19937 random(20261222);
  for (int i = 0; i < n; i++) {
    char name[16], amount[16], line[64], record[32];
    std::snprintf(name, sizeof name, "K%07u", static_cast<unsigned>(random() % 10000000));
    std::snprintf(amount, sizeof amount, "%d.%02d", i, i % 100);
    std::snprintf(line, sizeof line, "%s,%s\n", name, amount);
    std::snprintf(record, sizeof record, " %-12s%10s", name, amount);
    in.csv += line;
    in.records.push_back(record);
  }
  return in;
}

void make_indexed_table() {
  dbtk_write::make_table("T", {"NAME C 12", "AMOUNT N 10 2"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
}

int64_t file_size(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 ? st.st_size : -1;
}

struct Files {
  std::string table, names, amounts;
  bool operator==(const Files&) const = default;
};
Files files_now() { return {read_file("T.DBF"), read_file("NAMES.NDX"), read_file("AMOUNTS.NDX")}; }

TEST(DbtkAppendCutOff, KilledInTheMiddle) {
  TempDir dir;
  make_indexed_table();
  const Files before = files_now();
  const Input in = make_input(100000);
  write_file("in.csv", in.csv);
  const int64_t header = file_size("T.DBF") - 1, middle = header + 23 * 50000;
  const std::vector<std::string> append = {"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"};
  std::vector<std::string> argv = {bin("dbtk")};
  argv.insert(argv.end(), append.begin(), append.end());
  const pid_t writer = dbtk_write::start(argv, "w.out", "w.err");
  // Wait (without a clock) until half the records are in, then kill.
  int status = 0;
  bool ended = false;
  while (file_size("T.DBF") < middle)
    if (::waitpid(writer, &status, WNOHANG) == writer) {
      ended = true;
      break;
    }
  ASSERT_FALSE(ended) << "the append ended before it could be killed";
  ::kill(writer, SIGKILL);
  EXPECT_EQ(dbtk_write::finish(writer), 128 + SIGKILL);
  EXPECT_TRUE(file_exists("T.JNL"));
  // The next command puts every byte back and says so once.
  RunResult c = dbtk({"check", "T", "NAMES", "AMOUNTS"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_NE(c.err.find("dbtk: T: rolled back an unfinished change ("), std::string::npos) << c.err;
  EXPECT_NE(c.err.find(" left by process " + std::to_string(writer) + "\n"), std::string::npos) << c.err;
  EXPECT_FALSE(file_exists("T.JNL"));
  EXPECT_TRUE(files_now() == before);
  EXPECT_EQ(dbtk({"check", "T", "NAMES", "AMOUNTS"}).err, "");
  // Run again, the command appends every record once.
  ASSERT_EQ(dbtk(append).status, 0);
  const std::string t = read_file("T.DBF");
  EXPECT_EQ(dbtk_write::records_of(t), in.records);
  EXPECT_EQ(dbtk_write::header_count(t), in.records.size());
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

TEST(DbtkAppendCutOff, DiskFull) {
  for (const int64_t limit : {int64_t{120000}, int64_t{300000}, int64_t{600000}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    make_indexed_table();
    const Files before = files_now();
    const Input in = make_input(30000);
    write_file("in.csv", in.csv);
    const std::string dbtk_path = bin("dbtk");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // dbtk itself ignores SIGXFSZ: a write past the limit fails instead of ending it.
      struct rlimit l = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      ::setrlimit(RLIMIT_FSIZE, &l);
      const int out = ::open("w.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 2);
      ::execl(dbtk_path.c_str(), dbtk_path.c_str(), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv",
              "in.csv", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_EQ(dbtk_write::finish(pid), 1);
    const std::string err = read_file("w.err");
    EXPECT_NE(err.find("file size limit reached"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was appended: the table and its indexes are as they were"), std::string::npos) << err;
    // The command undid its own change: every byte as before, no journal left.
    EXPECT_TRUE(files_now() == before);
    EXPECT_FALSE(file_exists("T.JNL"));
    EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  }
}

// A writer killed while another waits for the table's lock: the waiting one takes the
// lock, rolls the change back, and stops without writing (what it read before may have
// been the killed writer's), unless it opened the table after the lock was free, when
// its opening rolls back and it goes on. Either way no record of the killed writer
// stays. The test holds the lock itself while the second writer starts.
TEST(DbtkAppendCutOff, KilledWhileAnotherWaitsForTheLock) {
  TempDir dir;
  make_indexed_table();
  const Input in = make_input(100000);
  write_file("in.csv", in.csv);
  write_file("one.csv", "NAME,AMOUNT\nLATE,1\n");
  const std::string before = read_file("T.DBF");
  const int64_t middle = file_size("T.DBF") + 23 * 30000;
  const pid_t first = dbtk_write::start(
      {bin("dbtk"), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"}, "w1.out", "w1.err");
  while (file_size("T.DBF") < middle) ASSERT_NE(::waitpid(first, nullptr, WNOHANG), first);
  ::kill(first, SIGKILL);
  ASSERT_EQ(dbtk_write::finish(first), 128 + SIGKILL);
  ASSERT_TRUE(file_exists("T.JNL"));
  // The table's whole-file lock, as a writer at work holds it.
  const int held = ::open("T.DBF", O_RDWR | O_CLOEXEC);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 1000000000;
  whole.l_len = 1000000000;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
  const pid_t second = dbtk_write::start(
      {bin("dbtk"), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "one.csv"}, "w2.out", "w2.err");
  ::usleep(200000);  // time to open the table and wait for the lock
  EXPECT_TRUE(file_exists("T.JNL"));  // left alone while the lock is held
  ::close(held);
  const int status = dbtk_write::finish(second);
  const std::string err = read_file("w2.err");
  EXPECT_NE(err.find("dbtk: T: rolled back an unfinished change ("), std::string::npos) << err;
  std::vector<std::string> want = dbtk_write::records_of(before);
  if (status == 1) {
    EXPECT_NE(err.find("dbtk: T: changed while this command waited for its lock; nothing was written: run the "
                       "command again\n"),
              std::string::npos)
        << err;
  } else {
    EXPECT_EQ(status, 0) << err;
    want.push_back(" LATE              1.00");
  }
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")), want);
  EXPECT_FALSE(file_exists("T.JNL"));
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  std::printf("the second writer %s\n", status == 1 ? "waited for the lock and stopped" : "opened after the lock was free");
}

// Another program, which knows nothing of the journal, counts the records a killed
// append left before dbtk looks again: putting the old bytes back would undo its work,
// so nothing is rolled back, and the indexes are built afresh from the table.
TEST(DbtkAppendCutOff, FilesChangedSinceByAnotherProgramAreLeftAndTheIndexesRebuilt) {
  TempDir dir;
  make_indexed_table();
  const Input in = make_input(30000);
  write_file("in.csv", in.csv);
  size_t end = 0;
  for (int line = 0; line <= 1000; line++) end = in.csv.find("\n", end) + 1;
  write_file("few.csv", in.csv.substr(0, end));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "few.csv", "--index", "NAMES", "--index", "AMOUNTS"}).status, 0);
  const int64_t middle = file_size("T.DBF") + 23 * 2000;
  const pid_t writer = dbtk_write::start(
      {bin("dbtk"), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"}, "w.out", "w.err");
  while (file_size("T.DBF") < middle) ASSERT_NE(::waitpid(writer, nullptr, WNOHANG), writer);
  ::kill(writer, SIGKILL);
  dbtk_write::finish(writer);
  ASSERT_TRUE(file_exists("T.JNL"));
  std::string t = read_file("T.DBF");
  const size_t whole = dbtk_write::records_of(t).size(), header = dbtk_write::header_length(t);
  t.resize(header + whole * 23);
  for (int i = 0; i < 4; i++) t[4 + i] = static_cast<char>(whole >> (8 * i));
  write_file("T.DBF", t);
  RunResult c = dbtk({"check", "T", "NAMES", "AMOUNTS"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_NE(c.err.find("dbtk: T: found an unfinished change left by process " + std::to_string(writer) +
                       ", but "),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find("T.DBF counts other records (" + std::to_string(whole) +
                       "): nothing was rolled back; its indexes are rebuilt from the table\n"),
            std::string::npos)
      << c.err;
  EXPECT_FALSE(file_exists("T.JNL"));
  EXPECT_EQ(read_file("T.DBF"), t);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

// Each writing command killed at random moments of its run, from the moment it starts
// to a little past the time a whole run takes: the next command (check) rolls back what
// was left unfinished, finds the table and its indexes sound, and the three files are
// byte for byte those before the command or those a whole run leaves.
TEST(DbtkKilled, AtRandomMomentsEveryCommandLeavesTheFilesBeforeOrAfter) {
  TempDir dir;
  make_indexed_table();
  const Input in = make_input(6000);
  write_file("base.csv", in.csv.substr(0, in.csv.find("\n") + 1) + [&] {
    std::string rows;
    size_t at = in.csv.find("\n") + 1;
    for (int i = 0; i < 4000; i++) {
      const size_t end = in.csv.find("\n", at) + 1;
      rows += in.csv.substr(at, end - at);
      at = end;
    }
    write_file("more.csv", "NAME,AMOUNT\n" + in.csv.substr(at));
    write_file("few.csv", "NAME,AMOUNT\n" + in.csv.substr(at, 23 * 300));
    return rows;
  }());
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "base.csv"}).status, 0);
  std::vector<std::string> deleted = {"delete", "T"}, undeleted = {"undelete", "T"};
  for (int n = 3; n <= 4000; n += 5) deleted.push_back(std::to_string(n));
  ASSERT_EQ(dbtk(deleted).status, 0);
  for (int n = 3; n <= 4000; n += 10) undeleted.push_back(std::to_string(n));
  for (int n = 1; n <= 4000; n += 9) deleted.push_back(std::to_string(n));
  const Files base = files_now();
  const std::vector<std::string> indexes = {"--index", "NAMES", "--index", "AMOUNTS"};
  struct Command {
    const char* what;
    std::vector<std::string> args;
  };
  std::vector<Command> commands = {
      {"append, indexes maintained", {"append", "T", "--csv", "few.csv"}},
      {"append, indexes rebuilt", {"append", "T", "--csv", "more.csv"}},
      {"update", {"update", "T", "1234", "NAME=ZZ", "AMOUNT=7"}},
      {"delete", deleted},
      {"undelete", undeleted},
      {"pack", {"pack", "T"}},
      {"reindex", {"reindex", "T", "NAMES", "AMOUNTS"}},
      {"index", {"index", "T", "NAMES", "NAME"}},
  };
  auto restore = [&] {
    write_file("T.DBF", base.table);
    write_file("NAMES.NDX", base.names);
    write_file("AMOUNTS.NDX", base.amounts);
  };
  std::mt19937 random(20270101);
  constexpr int kRuns = 36;
  for (Command& c : commands) {
    SCOPED_TRACE(c.what);
    if (c.args[0] != "index" && c.args[0] != "reindex") c.args.insert(c.args.end(), indexes.begin(), indexes.end());
    std::vector<std::string> argv = {bin("dbtk")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    restore();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dbtk_write::finish(dbtk_write::start(argv, "w.out", "w.err")), 0) << read_file("w.err");
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const Files after = files_now();
    ASSERT_FALSE(after == base);
    int old_files = 0, new_files = 0, rolled_back = 0;
    for (int run = 0; run < kRuns; run++) {
      restore();
      const pid_t writer = dbtk_write::start(argv, "w.out", "w.err");
      ::usleep(static_cast<useconds_t>(random() % (whole.count() * 5 / 4 + 1)));
      ::kill(writer, SIGKILL);
      dbtk_write::finish(writer);
      RunResult check = dbtk({"check", "T", "NAMES", "AMOUNTS"});
      ASSERT_EQ(check.status, 0) << "run " << run << ": " << check.out << check.err;
      if (check.err.find("rolled back an unfinished change") != std::string::npos) rolled_back++;
      ASSERT_FALSE(file_exists("T.JNL"));
      const Files now = files_now();
      ASSERT_TRUE(now == base || now == after) << "run " << run << ": the files are neither those before nor after";
      (now == base ? old_files : new_files)++;
    }
    std::printf("killed runs of %s: %d (%d left the files before, %d after; %d rolled back)\n", c.what, kRuns,
                old_files, new_files, rolled_back);
  }
}

}  // namespace

namespace {

// The table, its index and its memo file.
struct MemoFiles {
  std::string table, names, memo;
  bool operator==(const MemoFiles&) const = default;
};
MemoFiles memo_files_now() { return {read_file("T.DBF"), read_file("NAMES.NDX"), read_file("T.DBT")}; }

// rows memo rows "K<n>,<text>" from first on: texts of 0 to about 1,400 letters, so
// that memos take one to three blocks.
std::string memo_rows(int first, int rows) {
  std::string csv = "NAME,NOTES\n";
  for (int i = first; i < first + rows; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "K%05d", (i * 7919) % 100000);
    csv += std::string(name) + "," + std::string(static_cast<size_t>(i % 7 == 0 ? 0 : i * 37 % 1400), 'a' + i % 26) +
           "\n";
  }
  return csv;
}

}  // namespace

// The commands that write memos, killed at random moments: append with memos, update of
// one memo in place (shorter) and into new blocks (longer), update --for of many memos
// both ways, pack --memos (two renames). The next command rolls back what was left
// unfinished, and the table, its index and the memo file are byte for byte those
// before the command or those a whole run leaves; a memo file a killed pack left
// beside them goes with the next writing command.
TEST(DbtkKilled, AtRandomMomentsMemoWritersLeaveTheFilesBeforeOrAfter) {
  TempDir dir;
  ASSERT_EQ(dbtk({"create", "T", "--fields", "NAME C 12, NOTES M", "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME", "--quiet"}).status, 0);
  write_file("base.csv", memo_rows(0, 1500));
  write_file("more.csv", memo_rows(1500, 400));
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--quiet", "--csv", "base.csv"}).status, 0);
  std::vector<std::string> deleted = {"delete", "T", "--quiet"};
  for (int n = 2; n <= 1500; n += 3) deleted.push_back(std::to_string(n));
  ASSERT_EQ(dbtk(deleted).status, 0);
  const MemoFiles base = memo_files_now();
  struct Command {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Command> commands = {
      {"append with memos", {"append", "T", "--csv", "more.csv"}},
      {"update of a memo, shorter", {"update", "T", "1499", "NOTES=short now"}},
      {"update of a memo, longer", {"update", "T", "1499", "NOTES=" + std::string(3000, 'L')}},
      {"update --for, memos shorter", {"update", "T", "--for", "NAME < \"K5\"", "--set", "NOTES=short"}},
      {"update --for, memos longer", {"update", "T", "--for", "NAME > \"K5\"", "--set", "NOTES=" + std::string(900, 'M')}},
      {"pack --memos", {"pack", "T", "--memos"}},
  };
  auto restore = [&] {
    write_file("T.DBF", base.table);
    write_file("NAMES.NDX", base.names);
    write_file("T.DBT", base.memo);
  };
  std::mt19937 random(20270102);
  constexpr int kRuns = 8;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {bin("dbtk")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--index", "NAMES", "--quiet"});
    restore();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dbtk_write::finish(dbtk_write::start(argv, "w.out", "w.err")), 0) << read_file("w.err");
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const MemoFiles after = memo_files_now();
    ASSERT_FALSE(after.table == base.table);
    ASSERT_FALSE(after.memo == base.memo);
    int old_files = 0, new_files = 0, rolled_back = 0;
    for (int run = 0; run < kRuns; run++) {
      restore();
      const pid_t writer = dbtk_write::start(argv, "w.out", "w.err");
      ::usleep(static_cast<useconds_t>(random() % (whole.count() * 5 / 4 + 1)));
      ::kill(writer, SIGKILL);
      dbtk_write::finish(writer);
      RunResult check = dbtk({"check", "T", "NAMES"});
      ASSERT_EQ(check.status, 0) << "run " << run << ": " << check.out << check.err;
      if (check.err.find("rolled back an unfinished change") != std::string::npos) rolled_back++;
      ASSERT_FALSE(file_exists("T.JNL"));
      const MemoFiles now = memo_files_now();
      ASSERT_TRUE(now == base || now == after) << "run " << run << ": the files are neither those before nor after";
      (now == base ? old_files : new_files)++;
      // A new memo file or table a killed pack left beside them: gone with the next writer.
      ASSERT_EQ(dbtk({"reindex", "T", "NAMES", "--quiet"}).status, 0);
      for (const auto& e : std::filesystem::directory_iterator("."))
        ASSERT_EQ(e.path().string().find(".PACK"), std::string::npos) << e.path();
    }
    std::printf("killed runs of %s: %d (%d left the files before, %d after; %d rolled back)\n", c.what, kRuns,
                old_files, new_files, rolled_back);
  }
}
