// dbtk append cut off: killed with SIGKILL in the middle of 100,000 records, and
// stopped by a full disk (a file size limit on the process, which refuses writes past
// it as a full disk does). Afterwards the table opens, holds the records whose bytes
// are whole, its header counts no record past the file, check names the index entries
// that are missing, and reindex makes the indexes sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// What every cut-off append must leave.
void expect_recoverable(const Input& in, size_t at_least) {
  const std::string t = read_file("T.DBF");
  const std::vector<std::string> records = dbtk_write::records_of(t);
  EXPECT_GE(records.size(), at_least);
  ASSERT_LE(records.size(), in.records.size());
  for (size_t r = 0; r < records.size(); r++)
    if (records[r] != in.records[r]) {
      ADD_FAILURE() << "record " << r + 1 << " is " << records[r];
      break;
    }
  EXPECT_LE(dbtk_write::header_count(t), records.size());
  // The table opens and reads to its end.
  RunResult l = dbtk({"list", "T", "--format", "csv", "--fields", "NAME"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), static_cast<long>(records.size()) + 1);
  // check names what the indexes lack; reindex repairs them.
  RunResult c = dbtk({"check", "T", "NAMES", "AMOUNTS"});
  if (c.status != 0) {
    EXPECT_NE(c.out.find("missing key"), std::string::npos) << c.out;
  }
  RunResult r = dbtk({"reindex", "T", "NAMES", "AMOUNTS"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

TEST(DbtkAppendCutOff, KilledInTheMiddle) {
  TempDir dir;
  make_indexed_table();
  const Input in = make_input(100000);
  write_file("in.csv", in.csv);
  const int64_t header = file_size("T.DBF") - 1, middle = header + 23 * 50000;
  const pid_t writer = dbtk_write::start(
      {bin("dbtk"), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"}, "w.out", "w.err");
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
  expect_recoverable(in, 50000);
  // Appending goes on after the last whole record.
  write_file("more.csv", "NAME,AMOUNT\nZ,1\n");
  const size_t before = dbtk_write::records_of(read_file("T.DBF")).size();
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "more.csv"}).status, 0);
  const std::string t = read_file("T.DBF");
  EXPECT_EQ(dbtk_write::header_count(t), before + 1);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

TEST(DbtkAppendCutOff, DiskFull) {
  for (const int64_t limit : {int64_t{120000}, int64_t{300000}, int64_t{600000}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    make_indexed_table();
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
    EXPECT_NE(err.find("dbtk: T: a write failed: file size limit reached (T.DBF Record Number: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("run 'dbtk check' on its indexes"), std::string::npos) << err;
    expect_recoverable(in, 0);
  }
}

}  // namespace
