// Readers in index order while another process appends: seek and list walk the index
// without locks, so entries and records that appear during the walk are the table's
// own and no sign of a damaged index. Each reader is held in the middle of its walk by
// a full pipe (its standard output, unread) while the appends go in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;

struct Reader {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts dbtk with standard output into a pipe and standard error into err.
Reader start_reader(const std::vector<std::string>& args, const std::string& err) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<std::string> argv = {bin("dbtk")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c;
  for (std::string& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(err_fd, 2);
    ::close(fds[0]);
    ::execv(c[0], c.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(err_fd);
  return {pid, fds[0]};
}

std::string read_some(int fd, size_t bytes) {
  std::string s;
  char buf[4096];
  while (s.size() < bytes) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, bytes - s.size()));
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

std::string read_rest(int fd) {
  std::string s = read_some(fd, SIZE_MAX);
  ::close(fd);
  return s;
}

std::string rows(const std::string& prefix, int from, int count) {
  std::string s = "NAME,AMOUNT\n";
  for (int i = from; i < from + count; i++) {
    char line[64];
    std::snprintf(line, sizeof line, "%s%05d,%d.25\n", prefix.c_str(), i, i);
    s += line;
  }
  return s;
}

TEST(DbtkGrowing, ReadersInIndexOrderTakeWhatIsAppendedMeanwhile) {
  TempDir dir;
  dbtk_write::make_table("T", {"NAME C 12", "AMOUNT N 10 2"});
  write_file("first.csv", rows("P3-0", 0, 5000));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "first.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  // About 140 KB each: more than a pipe holds, so each stops well before its end.
  Reader seek = start_reader({"seek", "T", "NAMES", "P3-", "--prefix", "--format", "csv"}, "seek.err");
  Reader list = start_reader({"list", "T", "--index", "NAMES", "--format", "csv"}, "list.err");
  std::string seek_out = read_some(seek.out, 1000), list_out = read_some(list.out, 1000);
  // Keys after every key there was, in batches that the indexes take record by record.
  for (int batch = 0; batch < 4; batch++) {
    write_file("more.csv", rows("P3-9", batch * 600, 600));
    RunResult r = dbtk({"append", "T", "--index", "NAMES", "--csv", "more.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  seek_out += read_rest(seek.out);
  list_out += read_rest(list.out);
  EXPECT_EQ(dbtk_write::finish(seek.pid), 0);
  EXPECT_EQ(dbtk_write::finish(list.pid), 0);
  EXPECT_EQ(read_file("seek.err"), "");
  EXPECT_EQ(read_file("list.err"), "");
  for (const std::string* out : {&seek_out, &list_out}) {
    // Every record that was there before, once and in order, and the later ones after.
    std::istringstream in(*out);
    std::string line, last;
    std::getline(in, line);
    EXPECT_EQ(line, "_deleted,NAME,AMOUNT\r");
    int first = 0, later = 0;
    while (std::getline(in, line)) {
      EXPECT_LT(last, line);
      last = line;
      if (line.rfind(",P3-0", 0) == 0) first++;
      if (line.rfind(",P3-9", 0) == 0) later++;
    }
    EXPECT_EQ(first, 5000);
    // The walk had not come to them when they went in: each is listed too.
    EXPECT_EQ(later, 2400);
  }
}

}  // namespace
