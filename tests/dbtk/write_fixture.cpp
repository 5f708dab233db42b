// Fixtures of the writing commands' tests: tables from tblmake, dbtk runs, header
// fields, and index soundness as dbtk check and a new build judge it.
#include "write_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace dbtk_write {

RunResult dbtk(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {bin("dbtk")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, input);
}

// NAME.def stays in the working directory beside the table. The ASSERT in here ends only this
// function, so after a failed tblmake the calling test is marked failed but runs on.
void make_table(const std::string& name, const std::vector<std::string>& definition) {
  std::string text;
  for (const std::string& line : definition) text += line + "\n";
  write_file(name + ".def", text);
  RunResult r = run_program({bin("tblmake"), name + ".def", name + ".DBF"});
  ASSERT_EQ(r.status, 0) << r.out;
}

namespace {
// Reads a little-endian number by going from the highest byte down: bytes 41 01 (hex) with width 2
// give 1, then 0x141 = 321. The cast keeps bytes above 127 from being sign-extended, and at()
// throws if the text is too short.
uint32_t get(const std::string& s, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<size_t>(i)));
  return v;
}
}  // namespace

std::string today_bytes() {
  const time_t now = time(nullptr);
  struct tm local = {};
  // tm_year already counts from 1900, but tm_mon starts at 0 and so needs the 1 added.
  localtime_r(&now, &local);
  return std::string({static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
                      static_cast<char>(local.tm_mday)});
}

std::string dated_long_ago(std::string table_bytes) {
  table_bytes.replace(1, 3, std::string({99, 12, 31}));
  return table_bytes;
}

uint32_t header_count(const std::string& t) { return get(t, 4, 4); }
uint32_t header_length(const std::string& t) { return get(t, 8, 2); }
uint32_t record_length(const std::string& t) { return get(t, 10, 2); }

std::vector<std::string> records_of(const std::string& t) {
  std::vector<std::string> out;
  const size_t h = header_length(t), l = record_length(t);
  // Goes by the file's size, not by the header's count, and drops an incomplete tail: with header
  // 65, record length 5 and 76 bytes, records start at 65 and 70, and the last byte is left out.
  // The record length is the step, so it must not be 0.
  for (size_t at = h; at + l <= t.size(); at += l) out.push_back(t.substr(at, l));
  return out;
}

// Rows are written as given, without quoting; a field holding a comma must come already quoted.
std::string csv(const std::string& head, const std::vector<std::string>& rows) {
  std::string s = head + "\n";
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

::testing::AssertionResult sound(const std::string& table, const std::vector<std::string>& indexes) {
  std::vector<std::string> args = {"check", table};
  args.insert(args.end(), indexes.begin(), indexes.end());
  RunResult r = dbtk(args);
  if (r.status != 0) return ::testing::AssertionFailure() << "dbtk check: " << r.status << "\n" << r.out << r.err;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_as_new_build(const std::string& table, const std::string& index,
                                             const std::string& expression) {
  RunResult built = dbtk({"index", table, "NEWBUILD", expression});
  if (built.status != 0) return ::testing::AssertionFailure() << "dbtk index: " << built.err;
  RunResult a = dbtk({"list", table, "--index", index, "--format", "csv"});
  RunResult b = dbtk({"list", table, "--index", "NEWBUILD", "--format", "csv"});
  // Removed before the results are looked at, so that a failed or differing listing leaves no
  // extra index behind for later snapshots or checks.
  std::remove("NEWBUILD.NDX");
  if (a.status != 0 || b.status != 0) return ::testing::AssertionFailure() << a.err << b.err;
  if (a.out != b.out) return ::testing::AssertionFailure() << index << " differs from a new build";
  return ::testing::AssertionSuccess();
}

pid_t start(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  // Built before the fork, leaving the child only system calls to make. The pointers refer to the
  // strings of argv, and the null ends the list for execv.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  // execv does not search PATH, so the first argument must be a path; a program that cannot be
  // started shows up as status 127.
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  // A process can be waited for once: a second call for the same pid gives -1.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace dbtk_write
