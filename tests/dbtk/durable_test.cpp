// The commands that rename a file into place (pack, create, index) force its directory
// to the disk after the rename, before the change counts as made (the journal's
// removal) or the command ends, so that a power loss cannot bring the old file back
// under the name. The system calls of a real dbtk process, as strace records them.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;

// The system calls of dbtk ARGS that matter here, one line each ("PID call(...) = r").
std::vector<std::string> traced(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", "trace.log",
                                   "-e", "trace=rename,renameat,renameat2,unlink,unlinkat,openat,fsync", bin("dbtk")};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run_program(argv);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines;
  std::istringstream in(read_file("trace.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The descriptor a line's call returned ("... = 5"), or -1.
int result(const std::string& line) {
  const size_t eq = line.rfind(" = ");
  return eq == std::string::npos ? -1 : std::atoi(line.c_str() + eq + 3);
}

// Where (from from on) a directory is opened and that descriptor forced: the index of
// the fsync line, or lines.size().
size_t directory_sync(const std::vector<std::string>& lines, size_t from) {
  std::vector<int> directories;
  for (size_t i = from; i < lines.size(); i++) {
    const std::string& l = lines[i];
    // (A descriptor number opened again names the file opened last.)
    if (l.find("openat(") != std::string::npos && result(l) >= 0) {
      std::erase(directories, result(l));
      if (l.find("O_DIRECTORY") != std::string::npos) directories.push_back(result(l));
    }
    for (int fd : directories)
      if (l.find("fsync(" + std::to_string(fd) + ")") != std::string::npos && result(l) == 0) return i;
  }
  return lines.size();
}

// The first line from from on that holds every one of the texts.
size_t find(const std::vector<std::string>& lines, size_t from, const std::vector<std::string>& texts) {
  for (size_t i = from; i < lines.size(); i++) {
    bool all = true;
    for (const std::string& t : texts) all = all && lines[i].find(t) != std::string::npos;
    if (all) return i;
  }
  return lines.size();
}

TEST(DbtkDurable, EveryRenameIntoPlaceIsFollowedByADirectorySync) {
  TempDir dir;
  if (run_program({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status != 0) GTEST_SKIP() << "strace cannot trace here";
  dbtk_write::make_table("T", {"NAME C 12", "AMOUNT N 10 2"});
  write_file("in.csv", dbtk_write::csv("NAME,AMOUNT", {"A,1", "B,2", "C,3"}));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "in.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"delete", "T", "2"}).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> renamed;  // texts of the rename line
    bool journal;                      // a journal is removed after it
  } cases[] = {
      {"pack", {"pack", "T", "--index", "NAMES"}, {"rename(", ".PACK\", \"T.DBF\")"}, true},
      {"pack's index", {"pack", "T", "--index", "NAMES"}, {"rename(", ".TMP\", \"NAMES.NDX\")"}, true},
      {"create", {"create", "NEW", "--fields", "NAME C 10"}, {"rename(", "\"NEW.DBF.NEW\", \"NEW.DBF\")"}, false},
      {"index", {"index", "T", "AMOUNTS", "AMOUNT"}, {"rename(", ".TMP\", \"AMOUNTS.NDX\")"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lines = traced(c.args);
    const size_t renamed = find(lines, 0, c.renamed);
    ASSERT_LT(renamed, lines.size()) << read_file("trace.log");
    const size_t synced = directory_sync(lines, renamed);
    ASSERT_LT(synced, lines.size()) << read_file("trace.log");
    // Each rename has its own, before the next file is renamed.
    EXPECT_LT(synced, find(lines, renamed + 1, {"rename("})) << read_file("trace.log");
    if (c.journal) {
      const size_t removed = find(lines, renamed, {"unlink(\"T.JNL\")"});
      ASSERT_LT(removed, lines.size()) << read_file("trace.log");
      EXPECT_LT(synced, removed);
    }
  }
}

}  // namespace
