// A write that fails: for every writing command and every write it makes, a full disk,
// the file size limit, a read-only file system and an I/O error are each said with the
// file and the reason, the command ends with status 1, and every file is as it was.
// The commands run as dbtk_faulty, dbtk with the fault-injecting platform layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

// Every file of the working directory with its bytes.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("."))
    files[e.path().filename().string()] = read_file(e.path());
  return files;
}

// Runs dbtk_faulty with its n-th write failing with errno error (n 0: none fails).
RunResult faulty(const std::vector<std::string>& args, int n, int error) {
  std::string line = "DBTK_FAIL_WRITE=" + std::to_string(n) + " DBTK_FAIL_ERRNO=" + std::to_string(error) +
                     " DBTK_COUNT_WRITES=../writes " + bin("dbtk_faulty");
  for (const std::string& a : args) line += " '" + a + "'";
  std::vector<std::string> argv = {"/bin/sh", "-c", line};
  return run_program(argv);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Replaces each "{why}" of a template by the reason.
std::string with(std::string s, const std::string& why) {
  for (size_t at; (at = s.find("{why}")) != std::string::npos;) s.replace(at, 5, why);
  return s;
}

TEST(DbtkWriteFault, EveryWriteOfEveryCommandFailsWithItsReason) {
  TempDir dir;
  std::filesystem::create_directory("work");
  std::filesystem::current_path("work");
  ASSERT_EQ(dbtk({"create", "cust", "--fields", "NAME C 20, AMOUNT N 10 2"}).status, 0);
  std::vector<std::string> rows;
  for (int i = 1; i <= 50; i++) rows.push_back("N" + std::to_string(i) + "," + std::to_string(i));
  write_file("in.csv", csv("NAME,AMOUNT", rows));
  ASSERT_EQ(dbtk({"append", "cust", "--csv", "in.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "cust", "names", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"delete", "cust", "3"}).status, 0);
  write_file("one.csv", csv("NAME,AMOUNT", {"A,5"}));
  const std::map<std::string, std::string> before = snapshot();
  auto restore = [&before] {
    for (const auto& entry : snapshot())
      if (!before.count(entry.first)) std::filesystem::remove(entry.first);
    for (const auto& [name, bytes] : before) write_file(name, bytes);
  };

  const std::string journal = "dbtk: cust: a write of the journal CUST.JNL failed: {why} (error 160)";
  const std::string table_sync = "dbtk: cust: CUST.DBF could not be forced to the disk: {why} (error 160)";
  const std::string index_journal = "dbtk: NAMES.NDX: a write of the journal CUST.JNL failed: {why} (error 160)";
  const std::string index_write = "dbtk: NAMES.NDX: a write failed: {why} (error 160)";
  const std::string index_sync = "dbtk: NAMES.NDX: it could not be forced to the disk: {why} (error 160)";
  const std::string kept = "dbtk: cust: nothing was appended: the table and its indexes are as they were";
  struct Command {
    std::vector<std::string> args;
    std::set<std::string> lines;  // what it may say, one line each
  };
  const Command commands[] = {
      {{"append", "cust", "--csv", "one.csv", "--index", "names"},
       {journal, table_sync, index_journal, index_write, index_sync, kept, kept + " (record 1 of 1 failed)",
        "dbtk: cust: record 51 of CUST.DBF cannot be written: {why} (error 160)",
        "dbtk: cust: the record count of CUST.DBF cannot be written: {why} (error 160)"}},
      {{"update", "cust", "1", "NAME=A", "--index", "names"}, {journal, table_sync, index_journal, index_sync}},
      {{"delete", "cust", "1"}, {journal, table_sync}},
      {{"undelete", "cust", "3"}, {journal, table_sync}},
      {{"pack", "cust", "--index", "names"},
       {"dbtk: CUST.DBF: a write failed: {why} (error 160)", journal, index_journal, index_write,
        "dbtk: cust: nothing was packed: the table and its indexes are as they were"}},
      {{"index", "cust", "other", "NAME"}, {"dbtk: OTHER.NDX: a write failed: {why} (error 160)"}},
      {{"reindex", "cust", "names"},
       {index_write, index_journal, journal, "dbtk: cust: the indexes rebuilt before are as they were again"}},
      {{"create", "new", "--fields", "X C 5"}, {"dbtk: NEW.DBF: a write failed: {why} (error 160)"}},
  };
  const std::pair<int, std::string> errors[] = {
      {ENOSPC, "the disk is full"},
      {EFBIG, "file size limit reached"},
      {EROFS, "the file system is read-only"},
      {EIO, "an I/O error"},
  };
  for (const Command& c : commands) {
    // How many writes the command makes when none fails.
    ASSERT_EQ(faulty(c.args, 0, 0).status, 0) << c.args[0];
    const int writes = std::stoi(read_file("../writes"));
    restore();
    ASSERT_GT(writes, 0) << c.args[0];
    for (const auto& [error, why] : errors) {
      for (int n = 1; n <= writes; n++) {
        SCOPED_TRACE(c.args[0] + ", " + why + ", write " + std::to_string(n) + " of " + std::to_string(writes));
        RunResult r = faulty(c.args, n, error);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> said = lines_of(r.err);
        EXPECT_FALSE(said.empty());
        // The first line is the write that failed; the command may then say what it kept.
        if (!said.empty()) {
          EXPECT_NE(said[0].find(why + " (error 160)"), std::string::npos) << r.err;
        }
        for (const std::string& line : said) {
          bool known = false;
          for (const std::string& t : c.lines) known = known || with(t, why) == line;
          EXPECT_TRUE(known) << line;
        }
        EXPECT_TRUE(snapshot() == before) << r.err;
        restore();
      }
    }
  }
}

}  // namespace
