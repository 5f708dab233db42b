// A private working directory for fuzz targets that write files: made once, emptied
// between inputs on request, and removed with everything in it when the run ends.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_dir {

inline char path[] = "/tmp/engine_fuzz_XXXXXX";

// Removes every file of the directory.
inline void clear() {
  DIR* d = opendir(path);
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') std::remove((std::string(path) + "/" + e->d_name).c_str());
  closedir(d);
}

inline void remove_at_exit() {
  clear();
  rmdir(path);
}

// Makes the directory the working directory on the first call; false if it cannot.
inline bool enter() {
  static bool done = false;
  if (done) return true;
  if (mkdtemp(path) == nullptr || chdir(path) != 0) return false;
  std::atexit(remove_at_exit);
  done = true;
  return true;
}

}  // namespace fuzz_dir
