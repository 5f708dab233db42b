// Files that dbtk replaces or makes for a while: reindex from the header alone (a tree
// damaged or cut short, a header that cannot serve), a rebuild past the file size
// limit leaving the index as it was, temporary files of ended processes listed by
// check and removed by the next writer, temporary files removed on SIGINT and SIGTERM,
// and symbolic links written through with mode and owner kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "index_files.h"
#include "read_fixture.h"
#include "write_fixture.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::four_byte_keys;

// K.DBF: count records of a four-byte key, and K.NDX on K (built with dbtk index).
std::string key_table_and_index(int count) {
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, four_byte_keys(count)));
  EXPECT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  return read_file("K.NDX");
}

std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& f : dir.files())
    if (f.rfind("N4", 0) == 0 || f.rfind("T4", 0) == 0 || f.find(".PACK") != std::string::npos) out.push_back(f);
  return out;
}

// A process id that has ended: a child that exits at once, waited for.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The six characters a temporary name carries for a process (five base-36 digits and
// the attempt).
std::string stem(long pid, char attempt = '0') {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(5, '0');
  for (int i = 4; i >= 0; i--, pid /= 36) s[static_cast<size_t>(i)] = digits[pid % 36];
  return s + attempt;
}

TEST(DbtkReindex, WorksFromTheHeaderAloneAndSaysWhenItCannot) {
  TempDir dir;
  const std::string good = key_table_and_index(500);
  const uint32_t counter = ixtest::get32(good, 8);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    std::string err;  // rebuilt: the success line
  };
  const std::string rebuilt = "dbtk: K.NDX: reindexed 500 keys\n";
  const std::string hint = "), so its expression is unknown; build it anew with 'dbtk index k k EXPRESSION'\n";
  const std::vector<Case> cases = {
      {"tree cut short", [](std::string f) { return f.substr(0, 3 * 512 + 100); }, rebuilt},
      {"pages overwritten", [](std::string f) { return f.replace(512, 1024, 1024, '\xff'); }, rebuilt},
      {"root and page count garbage",
       [](std::string f) {
         ixtest::put32(f, 0, 77777);
         ixtest::put32(f, 4, 3);
         return f;
       },
       rebuilt},
      {"header cut short", [](std::string f) { return f.substr(0, 200); },
       "dbtk: K.NDX: its header cannot be read (the file is shorter than an index header" + hint},
      {"no expression", [](std::string f) { return f.replace(24, 256, 256, '\0'); },
       "dbtk: K.NDX: its header cannot be read (it holds no expression" + hint},
  };
  RunResult none = dbtk({"reindex", "k", "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "dbtk: none: cannot be opened: NONE.NDX does not exist (error 120)\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = c.damage(good);
    write_file("K.NDX", damaged);
    RunResult r = dbtk({"reindex", "k", "k"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(temporary_files(dir).empty());
    if (c.err != rebuilt) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(read_file("K.NDX") == damaged);
      continue;
    }
    EXPECT_EQ(r.status, 0);
    std::string rebuilt = read_file("K.NDX");
    EXPECT_EQ(ixtest::get32(rebuilt, 8), ixtest::get32(damaged, 8) + 1);  // the counter goes on
    ixtest::put32(rebuilt, 8, counter);
    EXPECT_TRUE(rebuilt == good);
  }
}

// Past the file size limit (dbtk ignores SIGXFSZ): a reindex fails with the reason and
// leaves the index byte for byte, usable; no temporary file stays.
TEST(DbtkReindex, TheFileSizeLimitLeavesTheIndexAsItWas) {
  TempDir dir;
  const std::string old = key_table_and_index(500);
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, four_byte_keys(5000)));  // grown
  const std::string dbtk_path = bin("dbtk");
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit l = {static_cast<rlim_t>(old.size()), static_cast<rlim_t>(old.size())};
    ::setrlimit(RLIMIT_FSIZE, &l);
    const int err = ::open("r.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::execl(dbtk_path.c_str(), dbtk_path.c_str(), "reindex", "k", "k", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(dbtk_write::finish(pid), 1);
  const std::string err = read_file("r.err");
  EXPECT_EQ(err.rfind("dbtk: K.NDX: a write failed: file size limit reached (", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(read_file("K.NDX") == old);
  EXPECT_TRUE(temporary_files(dir).empty());
  RunResult seek = dbtk({"seek", "k", "k", "0000"});
  EXPECT_EQ(seek.status, 0) << seek.err;
  EXPECT_EQ(dbtk({"reindex", "k", "k"}).status, 0);
  EXPECT_EQ(dbtk({"check", "k", "k"}).out, "K.NDX: sound, 5000 keys, 3 levels\n");
}

// Temporary files whose process has ended: check lists them (one line each) and the
// next writing command removes them, saying so; a live process's file stays.
TEST(DbtkLeftovers, ListedByCheckAndRemovedByTheNextWriter) {
  TempDir dir;
  key_table_and_index(50);
  const pid_t gone = ended_process();
  const std::string build = "N4" + stem(gone) + ".TMP", spool = "T4" + stem(gone, '1'),
                    pack = "K.DBF." + std::to_string(gone) + ".PACK", live = "N4" + stem(::getpid()) + ".TMP";
  for (const std::string& f : {build, spool, pack, live}) write_file(f, "left");
  RunResult check = dbtk({"check", "k", "k"});
  const std::string tail = ": a temporary file left by process " + std::to_string(gone) + ", which has ended\n";
  std::vector<std::string> listed = {build, pack, spool};
  std::sort(listed.begin(), listed.end());
  std::string lines;
  for (const std::string& f : listed) lines += f + tail;
  EXPECT_EQ(check.out, "K.NDX: sound, 50 keys, 2 levels\n" + lines);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(temporary_files(dir).size(), 4u);  // check writes nothing

  RunResult index = dbtk({"index", "k", "other", "K"});
  EXPECT_EQ(index.status, 0);
  std::string removed;
  for (const std::string& f : listed)
    removed += "dbtk: " + f + ": removed: a temporary file left by process " + std::to_string(gone) +
               ", which has ended\n";
  EXPECT_EQ(index.err, removed + "dbtk: OTHER.NDX: indexed 50 keys\n");
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{live});
}

// SIGINT and SIGTERM in the middle of a build remove its temporary file; the old index
// stays.
TEST(DbtkLeftovers, ASignalDuringABuildRemovesItsTemporaryFile) {
  TempDir dir;
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, four_byte_keys(250000)));
  write_file("K.NDX", "the old index");
  int hit = 0;
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t pid = dbtk_write::start({bin("dbtk"), "index", "k", "k", "K"}, "i.out", "i.err");
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; i++) {
      for (const std::string& f : dir.files()) seen = seen || f.rfind("N4", 0) == 0;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(seen);
    ::kill(pid, sig);
    const int status = dbtk_write::finish(pid);
    if (status == 0) continue;  // finished before the signal came: nothing to see
    hit++;
    EXPECT_EQ(status, 128 + sig);
    EXPECT_TRUE(temporary_files(dir).empty()) << dir.files().size();
    EXPECT_TRUE(read_file("K.NDX") == "the old index");
  }
  EXPECT_GE(hit, 1);
}

// pack, index and reindex through symbolic links: the links stay, their targets are
// replaced and keep their mode (and owner, where the test may set one).
TEST(DbtkLinks, ReplacedFilesAreTheLinksTargetsWithTheirMode) {
  TempDir dir;
  ASSERT_EQ(::mkdir("real", 0755), 0);
  dbtk_write::make_table("real/T", {"NAME C 6"});
  write_file("in.csv", dbtk_write::csv("_deleted,NAME", {",a", "*,b", ",c"}));
  ASSERT_EQ(dbtk_write::dbtk({"append", "real/T", "--csv", "in.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "real/T", "real/N", "NAME"}).status, 0);
  ASSERT_EQ(::symlink("real/T.DBF", "T.DBF"), 0);
  ASSERT_EQ(::symlink("real/N.NDX", "N.NDX"), 0);
  ASSERT_EQ(::chmod("real/T.DBF", 0640), 0);
  ASSERT_EQ(::chmod("real/N.NDX", 0604), 0);
  // Another owner, where this user may give one (the superuser).
  const bool owners = ::geteuid() == 0;
  if (owners) {
    ASSERT_EQ(::chown("real/T.DBF", 4321, 4322), 0);
    ASSERT_EQ(::chown("real/N.NDX", 4323, 4324), 0);
  }
  auto owner = [](const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) : std::string();
  };
  auto mode = [](const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  auto link = [](const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
  };
  const std::vector<std::vector<std::string>> commands = {
      {"reindex", "T", "N"}, {"index", "T", "N", "NAME"}, {"pack", "T", "--index", "N"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const std::string before = read_file("real/N.NDX");
    RunResult r = dbtk_write::dbtk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(link("T.DBF"));
    EXPECT_TRUE(link("N.NDX"));
    EXPECT_EQ(mode("real/T.DBF"), 0640);
    EXPECT_EQ(mode("real/N.NDX"), 0604);
    if (owners) {
      EXPECT_EQ(owner("real/T.DBF"), "4321:4322");
      EXPECT_EQ(owner("real/N.NDX"), "4323:4324");
    }
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"N.NDX", "T.DBF", "in.csv", "real"}));
    EXPECT_FALSE(read_file("real/N.NDX") == before);  // a new file (its change counter at least)
  }
  EXPECT_EQ(dbtk_write::records_of(read_file("real/T.DBF")).size(), 2u);
  EXPECT_TRUE(dbtk_write::sound("T", {"N"}));
}

}  // namespace
