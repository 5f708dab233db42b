// Temporary directories, file helpers and running programs for the tests.
#include "tempdir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Gives a test a private working directory, whole-file helpers, and a way to run programs with
// their streams in files. The working directory belongs to the whole process, so nested TempDir
// objects must end in reverse order, and relative names passed to the helpers resolve in the
// current one. run_program waits for the child to end before it reads the output.
TempDir::TempDir() {
  char tmpl[] = "/tmp/dbt-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leaves the directory before deleting it; the error_code overloads report a failure without
  // throwing out of the destructor.
  std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::files() const { return files_in(path_); }

std::vector<std::string> TempDir::files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const std::string& name) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& name) { return std::filesystem::exists(name); }

std::string bin(const std::string& name) { return std::string(BIN_DIR) + "/" + name; }

namespace {
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const std::string& stdin_bytes) {
  // Output goes to temporary files, so that large outputs never block the child.
  char out_name[] = "/tmp/dbt-out-XXXXXX", err_name[] = "/tmp/dbt-err-XXXXXX", in_name[] = "/tmp/dbt-in-XXXXXX";
  int out_fd = ::mkstemp(out_name), err_fd = ::mkstemp(err_name), in_fd = ::mkstemp(in_name);
  if (::write(in_fd, stdin_bytes.data(), stdin_bytes.size()) != static_cast<ssize_t>(stdin_bytes.size()))
    throw std::runtime_error("cannot write stdin file");
  ::lseek(in_fd, 0, SEEK_SET);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The pointers refer to argv's own strings. execv needs the closing null and takes args[0] as
    // a path, without searching PATH.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  // A program that cannot be started gives 127 from the child's _exit; one killed by a signal
  // gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  // Parent and child share the file offset, which the child's output moved, hence the rewind
  // before draining.
  r.out = drain(out_fd);
  r.err = drain(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  ::close(in_fd);
  ::unlink(out_name);
  ::unlink(err_name);
  ::unlink(in_name);
  return r;
}
