// Forcing the bytes written to a file onto the disk, so that a program can promise
// that what it wrote survives a crash of the machine before it releases its locks;
// and the names of a directory, so that a file renamed into place keeps its name.
#include <cerrno>
#include <cstdio>

#include "base/base.h"

int16_t u4sync(int16_t file, const char* name) {
  if (u4sys->sync == nullptr) return 0;  // a layer without the service keeps nothing back
  if (u4sys->sync(file) == 0) return 0;
  char number[16];
  std::snprintf(number, sizeof number, "%d", errno);
  u4error(E4WRITE, name, "fsync errno", number);
  return -1;
}

int16_t u4sync_dir(const char* name) {
  if (u4sys->sync_dir == nullptr) return 0;
  // EINVAL: a file system that cannot force a directory; EACCES: a directory this user
  // may change but not open to read. Either keeps the names as the system does.
  if (u4sys->sync_dir(name) == 0 || errno == EINVAL || errno == EACCES) return 0;
  char number[16];
  std::snprintf(number, sizeof number, "%d", errno);
  u4error(E4WRITE, name, "fsync errno", number);
  return -1;
}
