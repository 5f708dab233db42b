// The reading commands beside writers, as real processes: read-only files and
// directories read and never written, shared locks that writers and readers respect
// both ways, listings in index order checked record by record while eight writers
// change the table, and readers that see the old table or the packed one, never a mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::finish;
using dbtk_write::start;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A table T of NAME C 8, ID N 8, V N 8, W N 8 with records 1..count (ID the record
// number, V 0, W = ID + 7 V), every third one deleted when asked, and NAMES on NAME.
std::string key_of(int64_t id);
void make_readers_table(int count, bool delete_some) {
  dbtk_write::make_table("T", {"NAME C 8", "ID N 8", "V N 8", "W N 8"});
  std::string csv = "NAME,ID,V,W\n";
  for (int i = 1; i <= count; i++) csv += key_of(i) + "," + std::to_string(i) + ",0," + std::to_string(i) + "\n";
  write_file("first.csv", csv);
  ASSERT_EQ(dbtk({"append", "T", "--csv", "first.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  if (delete_some) {
    std::vector<std::string> args = {"delete", "T", "--index", "NAMES"};
    for (int i = 3; i <= count; i += 3) args.push_back(std::to_string(i));
    RunResult r = dbtk(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Keys: the first records' keys end in 0; those the appenders add (IDs from 100000)
// end in 5 and fall between them, all over the index.
std::string key_of(int64_t id) {
  char text[32];
  if (id < 100000)
    std::snprintf(text, sizeof text, "K%05lld", static_cast<long long>(id * 10));
  else
    std::snprintf(text, sizeof text, "K%05lld", static_cast<long long>(((id - 100000) * 7919 % 3000) * 10 + 5));
  return text;
}

// ---------------------------------------------------------------------------
// Read-only files and directories.

bool root() { return ::geteuid() == 0; }

// dbtk as a user who owns none of the files: nobody through setpriv when the test runs
// as root, else the test's own user (who may not write a file of mode 444 either). A
// copy of the program in the test's directory, which that user can reach wherever the
// build lies.
RunResult dbtk_as_user(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (root()) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.push_back("./dbtk");
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

TEST(DbtkReadOnly, FilesAndDirectoriesAreReadAndNeverWritten) {
  if (root() && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
  TempDir dir;
  write_file("dbtk", read_file(bin("dbtk")));
  ASSERT_EQ(::chmod("dbtk", 0755), 0);
  make_readers_table(40, true);
  write_file("more.csv", "NAME,ID,V,W\nK99990,9999,0,9999\n");
  const std::vector<std::vector<std::string>> reading = {
      {"list", "T"},
      {"list", "T", "--index", "NAMES", "--format", "csv"},
      {"seek", "T", "NAMES", "K001", "--prefix"},
      {"check", "T", "NAMES"},
  };
  std::vector<RunResult> as_owner;
  for (const auto& args : reading) as_owner.push_back(dbtk(args));
  // Each writing command refused, and what it says.
  struct Refusal {
    std::vector<std::string> args;
    std::string file;  // standard error
  };
  const std::string table_444 = "dbtk: T.DBF: the file is read-only\n";
  const std::vector<Refusal> files_444 = {
      {{"update", "T", "1", "V=5", "--index", "NAMES"}, table_444},
      {{"append", "T", "--csv", "more.csv"}, table_444},
      {{"delete", "T", "1"}, table_444},
      {{"undelete", "T", "3"}, table_444},
      {{"pack", "T"}, table_444},
      {{"index", "T", "OTHER", "ID"}, table_444},
      {{"reindex", "T", "NAMES"}, table_444},
  };
  const std::vector<Refusal> directory_555 = {
      {{"pack", "T", "--index", "NAMES"},
       "dbtk: T.DBF.PACK: cannot be created: the directory . is read-only: Permission denied (error 100)\n"},
      {{"index", "T", "OTHER", "ID"},
       "dbtk: OTHER.NDX: cannot be created: the directory . is read-only: Permission denied (error 100)\n"},
  };
  const std::string table = read_file("T.DBF"), index = read_file("NAMES.NDX");
  struct Case {
    const char* what;
    mode_t dir_mode, file_mode;
    const std::vector<Refusal>* refusals;
  };
  for (const Case& c : {Case{"files of mode 444", 0755, 0444, &files_444},
                        Case{"a directory of mode 555", 0555, 0666, &directory_555}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod("T.DBF", c.file_mode), 0);
    ASSERT_EQ(::chmod("NAMES.NDX", c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0);
    for (size_t i = 0; i < reading.size(); i++) {
      RunResult r = dbtk_as_user(reading[i]);
      SCOPED_TRACE(reading[i][0]);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, as_owner[i].out);
      EXPECT_EQ(r.err, "");
    }
    for (const Refusal& w : *c.refusals) {
      RunResult r = dbtk_as_user(w.args);
      SCOPED_TRACE(w.args[0]);
      EXPECT_EQ(r.status, 1);
      // pack's new file carries the id of the process that makes it.
      EXPECT_EQ(std::regex_replace(r.err, std::regex("T\\.DBF\\.[0-9]+\\.PACK"), "T.DBF.PACK"), w.file);
    }
    EXPECT_EQ(read_file("T.DBF"), table);
    EXPECT_EQ(read_file("NAMES.NDX"), index);
    ::chmod(dir.path().c_str(), 0755);
  }
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"NAMES.NDX", "T.DBF", "T.def", "dbtk", "first.csv", "more.csv"}));
  ::chmod("T.DBF", 0644);
  ::chmod("NAMES.NDX", 0644);
}

// ---------------------------------------------------------------------------
// Locks, both ways: a lock of this test process stands for another program's.

// An open-file-description lock on a file, as the engine's programs take them.
struct HeldLock {
  int fd;
  HeldLock(const char* file, short type, off_t start, off_t length) {
    fd = ::open(file, (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  }
  ~HeldLock() { ::close(fd); }
};

// Whether the process is still running after a while, then its exit status once the
// lock is let go.
bool still_running(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

TEST(DbtkReadLocks, ReadersAndWritersExcludeEachOtherReadersShare) {
  TempDir dir;
  make_readers_table(300, false);
  const std::string listing = dbtk({"list", "T", "--index", "NAMES"}).out;
  const std::string checked = dbtk({"check", "T", "NAMES"}).out;
  ASSERT_NE(listing, "");
  constexpr off_t kOffset = 1000000000;
  struct Case {
    const char* file;
    short type;
    off_t start, length;
    std::vector<std::string> args;
    bool waits;
    std::string out;  // what the command prints once it runs
  };
  const std::vector<Case> cases = {
      // A writer's whole-file lock on the table, or its lock on the index, keeps
      // every reader waiting.
      {"T.DBF", F_WRLCK, kOffset, kOffset, {"list", "T", "--index", "NAMES"}, true, listing},
      {"T.DBF", F_WRLCK, kOffset + 5, 1, {"list", "T", "--index", "NAMES"}, true, listing},
      {"NAMES.NDX", F_WRLCK, kOffset, 1, {"list", "T", "--index", "NAMES"}, true, listing},
      {"NAMES.NDX", F_WRLCK, kOffset, 1, {"check", "T", "NAMES"}, true, checked},
      {"T.DBF", F_WRLCK, kOffset, kOffset, {"seek", "T", "NAMES", "K00010"}, true,
       dbtk({"seek", "T", "NAMES", "K00010"}).out},
      // Another reader's shared locks let readers in and keep writers out.
      {"T.DBF", F_RDLCK, kOffset, kOffset, {"list", "T", "--index", "NAMES"}, false, listing},
      {"NAMES.NDX", F_RDLCK, kOffset, 1, {"check", "T", "NAMES"}, false, checked},
      {"T.DBF", F_RDLCK, kOffset, kOffset, {"update", "T", "2", "V=1", "W=9", "--index", "NAMES"}, true, ""},
      {"NAMES.NDX", F_RDLCK, kOffset, 1, {"update", "T", "2", "V=2", "W=16", "--index", "NAMES"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.args[0] + (c.type == F_WRLCK ? " beside a writer" : " beside a reader"));
    std::vector<std::string> argv = {bin("dbtk")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pid_t pid;
    {
      HeldLock held(c.file, c.type, c.start, c.length);
      pid = start(argv, "cmd.out", "cmd.err");
      if (c.waits) {
        EXPECT_TRUE(still_running(pid));
      }
    }
    EXPECT_EQ(finish(pid), 0) << read_file("cmd.err");
    EXPECT_EQ(read_file("cmd.out"), c.out);
    EXPECT_EQ(read_file("cmd.err"), c.args[0] == "update" ? "dbtk: T.DBF: updated 1 record; kept 1 index\n" : "");
  }
}

// ---------------------------------------------------------------------------
// Eight writers and four readers.

// Checks one listing in table format (Record NAME ID V W): the first records each once,
// appended ones at most once, every record as a writer left it (W = ID + 7 V, NAME the
// ID's key), in the order of (key, record number); "" when sound, else what is wrong.
// With moved, a record's NAME may also be one a writer moved it to ("A" and digits),
// and records may be missing (the listing said so).
std::string listing_fault(const std::string& text, int first_count, const std::string& prefix, bool moved = false) {
  std::vector<std::string> lines = lines_of(text);
  if (lines.empty() || words_of(lines[0]) != std::vector<std::string>{"Record", "NAME", "ID", "V", "W"})
    return "no head line";
  std::vector<bool> ids(200000), records(200000);
  std::pair<std::string, int64_t> last;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::vector<std::string> w = words_of(lines[i]);
    if (w.size() != 5) return "torn line: " + lines[i];
    const int64_t record = std::stoll(w[0]), id = std::stoll(w[2]), v = std::stoll(w[3]), wv = std::stoll(w[4]);
    const bool name_ok = w[1] == key_of(id) || (moved && w[1].size() == 6 && w[1][0] == 'A');
    if (!name_ok || wv != id + 7 * v || w[1].rfind(prefix, 0) != 0) return "wrong record: " + lines[i];
    if (id < 1 || id >= 200000 || record < 1 || record >= 200000) return "out of range: " + lines[i];
    if (ids[static_cast<size_t>(id)] || records[static_cast<size_t>(record)]) return "twice: " + lines[i];
    ids[static_cast<size_t>(id)] = records[static_cast<size_t>(record)] = true;
    std::pair<std::string, int64_t> here{w[1], record};
    if (i > 1 && !(last < here)) return "out of order: " + lines[i];
    last = std::move(here);
  }
  if (!moved)
    for (int id = 1; id <= first_count; id++)
      if (key_of(id).rfind(prefix, 0) == 0 && !ids[static_cast<size_t>(id)]) return "missing: ID " + std::to_string(id);
  return "";
}

TEST(DbtkReadersConcurrent, EightWritersAndFourReadersInIndexOrder) {
  TempDir dir;
  constexpr int kFirst = 3000;
  make_readers_table(kFirst, false);
  const std::string dbtk_path = bin("dbtk");
  // Four writers rewrite records of the first ones (V and W together), four append
  // records whose keys fall all over the index; each a script of a bounded number of
  // commands that stops early once STOP appears.
  uint32_t seed = 20270101;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % kFirst + 1; };
  std::vector<pid_t> writers;
  for (int k = 0; k < 8; k++) {
    std::string script = "set -e\n";
    for (int j = 0; j < 60; j++) {
      script += "if [ -e STOP ]; then echo stopped; exit 0; fi\n";
      if (k < 4) {
        const int64_t record = next(), v = k * 1000 + j + 1;
        script += dbtk_path + " update T " + std::to_string(record) + " V=" + std::to_string(v) +
                  " W=" + std::to_string(record + 7 * v) + " --index NAMES --quiet\n";
      } else {
        std::string csv = "NAME,ID,V,W\n";
        for (int i = 0; i < 20; i++) {
          const int64_t id = 100000 + (k - 4) * 10000 + j * 20 + i;
          csv += key_of(id) + "," + std::to_string(id) + ",0," + std::to_string(id) + "\n";
        }
        const std::string input = "in" + std::to_string(k) + "_" + std::to_string(j) + ".csv";
        write_file(input, csv);
        script += dbtk_path + " append T --index NAMES --quiet --csv " + input + "\n";
      }
    }
    write_file("w" + std::to_string(k) + ".sh", script + "echo done\n");
    writers.push_back(start({"/bin/sh", "w" + std::to_string(k) + ".sh"}, "w" + std::to_string(k) + ".out",
                            "w" + std::to_string(k) + ".err"));
  }
  // Two readers list in index order, two seek keys by a prefix; each listing kept.
  std::vector<pid_t> readers;
  const char* kCommands[] = {"list T --index NAMES", "list T --index NAMES", "seek T NAMES K1 --prefix",
                             "seek T NAMES K2 --prefix"};
  for (int r = 0; r < 4; r++) {
    const std::string name = "r" + std::to_string(r);
    const std::string loop = "i=0; while [ ! -e STOP ] && [ $i -lt 400 ]; do " + dbtk_path + " " + kCommands[r] +
                             " > " + name + "_$i.out 2> " + name + "_$i.err; echo $? > " + name +
                             "_$i.rc; i=$((i+1)); done; echo $i";
    readers.push_back(start({"/bin/sh", "-c", loop}, name + ".out", name + ".err"));
  }
  // The writers end when their commands are done, or at 8 s (a slow build, such as
  // one under the sanitizers) when STOP tells them; the readers a little after them.
  const auto begun = std::chrono::steady_clock::now();
  std::vector<int> written(writers.size(), -1);
  for (size_t ended = 0; ended < writers.size();) {
    for (size_t k = 0; k < writers.size(); k++) {
      int status = 0;
      if (written[k] < 0 && ::waitpid(writers[k], &status, WNOHANG) == writers[k]) {
        written[k] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended++;
      }
    }
    if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(8)) write_file("STOP", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int status : written) EXPECT_EQ(status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  write_file("STOP", "");
  for (pid_t r : readers) EXPECT_EQ(finish(r), 0);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(read_file("w" + std::to_string(k) + ".err"), "");
    EXPECT_NE(read_file("w" + std::to_string(k) + ".out"), "");
  }
  int listings = 0;
  for (int r = 0; r < 4; r++) {
    const std::string name = "r" + std::to_string(r);
    const int runs = std::stoi(read_file(name + ".out"));
    const std::string prefix = r < 2 ? "K" : r == 2 ? "K1" : "K2";
    for (int i = 0; i < runs; i++) {
      const std::string run = name + "_" + std::to_string(i);
      if (!file_exists(run + ".rc")) continue;  // stopped before it began
      SCOPED_TRACE(run);
      EXPECT_EQ(read_file(run + ".rc"), "0\n");
      EXPECT_EQ(read_file(run + ".err"), "");
      EXPECT_EQ(listing_fault(read_file(run + ".out"), kFirst, prefix), "");
      listings++;
    }
  }
  EXPECT_GE(listings, 8);
  std::printf("readers: %d listings checked beside 8 writers\n", listings);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES"}));
}

// Writers that move keys behind the readers' place ("A..." before every "K..."): a
// listing in index order that could not meet such a record in its place says how many
// it did not list and fails; every other listing is whole. Both stay in order, with no
// record twice.
TEST(DbtkReadersConcurrent, AListingSaysWhenKeysWereMovedBehindIt) {
  TempDir dir;
  constexpr int kFirst = 3000;
  make_readers_table(kFirst, false);
  const std::string dbtk_path = bin("dbtk");
  std::vector<pid_t> writers;
  for (int k = 0; k < 2; k++) {
    std::string script = "set -e\n";
    for (int j = 0; j < 40; j++) {
      char name[16];
      std::snprintf(name, sizeof name, "A%05d", k * 100 + j);
      script += "if [ -e STOP ]; then exit 0; fi\n" + dbtk_path + " update T " +
                std::to_string(kFirst - 1 - (k * 40 + j) * 7) + " NAME=" + name + " --index NAMES\n";
    }
    write_file("w" + std::to_string(k) + ".sh", script);
    writers.push_back(start({"/bin/sh", "w" + std::to_string(k) + ".sh"}, "w" + std::to_string(k) + ".out",
                            "w" + std::to_string(k) + ".err"));
  }
  const std::string loop = "i=0; while [ ! -e STOP ] && [ $i -lt 400 ]; do " + dbtk_path +
                           " list T --index NAMES > r_$i.out 2> r_$i.err; echo $? > r_$i.rc; i=$((i+1)); done; echo $i";
  const pid_t reader = start({"/bin/sh", "-c", loop}, "r.out", "r.err");
  for (pid_t w : writers) EXPECT_EQ(finish(w), 0);
  write_file("STOP", "");
  EXPECT_EQ(finish(reader), 0);
  int whole = 0, said = 0;
  const int runs = std::stoi(read_file("r.out"));
  for (int i = 0; i < runs; i++) {
    const std::string run = "r_" + std::to_string(i);
    if (!file_exists(run + ".rc")) continue;
    SCOPED_TRACE(run);
    const std::string rc = read_file(run + ".rc"), err = read_file(run + ".err"), out = read_file(run + ".out");
    EXPECT_EQ(listing_fault(out, kFirst, "", true), "");
    if (rc == "0\n") {
      EXPECT_EQ(err, "");
      // Whole: every record of the table once.
      EXPECT_EQ(lines_of(out).size(), static_cast<size_t>(kFirst) + 1);
      whole++;
    } else {
      EXPECT_EQ(rc, "1\n");
      const size_t at = err.find(" given a key before the listing's place by another program while it was read, and ");
      EXPECT_EQ(err.rfind("dbtk: NAMES.NDX: ", 0), 0u) << err;
      EXPECT_NE(at, std::string::npos) << err;
      const int missing = std::stoi(err.substr(std::string("dbtk: NAMES.NDX: ").size()));
      EXPECT_EQ(lines_of(out).size() + missing, static_cast<size_t>(kFirst) + 1) << err;
      said++;
    }
  }
  EXPECT_GT(whole + said, 0);
  std::printf("keys moved behind the readers: %d whole listings, %d that said what they missed\n", whole, said);
}

// ---------------------------------------------------------------------------
// Readers during a pack.

TEST(DbtkReadersConcurrent, ReadersSeeTheOldTableOrThePackedOne) {
  TempDir dir;
  make_readers_table(6000, true);
  const std::vector<std::string> commands = {"list T --index NAMES", "list T", "seek T NAMES K1 --prefix"};
  std::vector<std::string> before, after;
  for (const std::string& c : commands) before.push_back(dbtk(words_of(c)).out);
  const std::string dbtk_path = bin("dbtk");
  std::vector<pid_t> readers;
  for (size_t r = 0; r < commands.size(); r++) {
    const std::string name = "r" + std::to_string(r);
    const std::string loop = "i=0; while [ ! -e STOP ] && [ $i -lt 400 ]; do " + dbtk_path + " " + commands[r] +
                             " > " + name + "_$i.out 2> " + name + "_$i.err; echo $? > " + name +
                             "_$i.rc; i=$((i+1)); done; echo $i";
    readers.push_back(start({"/bin/sh", "-c", loop}, name + ".out", name + ".err"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RunResult pack = dbtk({"pack", "T", "--index", "NAMES"});
  EXPECT_EQ(pack.status, 0) << pack.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file("STOP", "");
  for (pid_t r : readers) EXPECT_EQ(finish(r), 0);
  for (const std::string& c : commands) after.push_back(dbtk(words_of(c)).out);
  ASSERT_NE(before[0], after[0]);
  int old_seen = 0, new_seen = 0;
  for (size_t r = 0; r < commands.size(); r++) {
    const std::string name = "r" + std::to_string(r);
    const int runs = std::stoi(read_file(name + ".out"));
    for (int i = 0; i < runs; i++) {
      const std::string run = name + "_" + std::to_string(i);
      if (!file_exists(run + ".rc")) continue;
      SCOPED_TRACE(run + ": " + commands[r]);
      EXPECT_EQ(read_file(run + ".rc"), "0\n");
      EXPECT_EQ(read_file(run + ".err"), "");
      const std::string out = read_file(run + ".out");
      EXPECT_TRUE(out == before[r] || out == after[r]) << out.substr(0, 2000);
      (out == before[r] ? old_seen : new_seen)++;
    }
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  std::printf("readers during a pack: %d listings of the old table, %d of the new one\n", old_seen, new_seen);
}

}  // namespace
