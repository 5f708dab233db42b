// A fresh temporary directory that is the working directory for its lifetime.
#pragma once
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The names in the directory, sorted.
  std::vector<std::string> files() const;
  // The names in another directory, sorted.
  static std::vector<std::string> files_in(const std::string& dir);

 private:
  std::string path_;
  std::string old_cwd_;
};

// Whole-file helpers for tests.
std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);
bool file_exists(const std::string& name);

// Runs a program, capturing its standard output and exit status.
struct RunResult {
  int status;       // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};
RunResult run_program(const std::vector<std::string>& argv, const std::string& stdin_bytes = "");
// The path of a built program by name: BIN_DIR/name.
std::string bin(const std::string& name);
