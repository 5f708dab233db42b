// Opening, creating, replacing and closing files, and byte-range locks.
#include <cerrno>
#include <cstdio>

#include "base/base.h"

// Modes: 0 open, 1 create new, 2 replace, 4 open for exclusive use (the caller takes
// the whole-file lock next), 3/5/6/7 open reported as 100; +8 reports nothing; +16
// (U4OPEN_READ) opens an existing file for reading only.
int16_t u4open(const char* name, int16_t mode) {
  bool quiet = (mode & 8) != 0;
  bool read_only = (mode & U4OPEN_READ) != 0;
  int base = mode & 7;
  char resolved[1024];
  u3resolve(name, resolved, sizeof resolved);
  int fd;
  int16_t number;
  switch (base) {
    case 1:
      fd = u4sys->create(resolved, true);
      number = 100;
      break;
    case 2:
      u4sys->remove(resolved);  // a failed delete is ignored: the create decides
      fd = u4sys->create(resolved, false);
      number = 100;
      break;
    case 0:
    case 4:
      fd = read_only ? u4sys->open_read(resolved) : u4sys->open(resolved);
      number = 120;
      break;
    default:
      fd = u4sys->open(resolved);
      number = 100;
      break;
  }
  if (fd >= 0 && fd > INT16_MAX) {  // handles are 16-bit
    u4sys->close(fd);
    fd = -1;
  }
  if (fd < 0) {
    if (!quiet) u4error(number, name);
    return -1;
  }
  return static_cast<int16_t>(fd);
}

int16_t u4close(int16_t file) { return u4sys->close(file) == 0 ? 0 : -1; }

int16_t u4remove(const char* name) { return u4sys->remove(name) == 0 ? 0 : -1; }

namespace {
bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }
bool busy(int e) { return e == EAGAIN || e == EACCES; }

// The offset is given to the lock call itself, so the file position is left alone.
// take is the layer's exclusive or shared lock call.
int16_t lock_range(int (*take)(int, int64_t, int64_t, bool), int16_t file, int32_t offset, int32_t length,
                   int16_t wait) {
  errno = 0;
  if (take(file, offset, length, false) == 0) return 0;
  int e = errno;
  if (unsupported(e)) return 0;  // a system without locking: every lock counts as held
  if (busy(e)) {
    if (wait == 0) return -2;
    // The engine never gives up waiting; only a failure other than busy ends it.
    for (;;) {
      if (take(file, offset, length, true) == 0) return 0;
      e = errno;
      if (!busy(e)) break;
    }
    if (unsupported(e)) return 0;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", e);
  u4error(E4LOCK, "errno", number);
  return -1;
}

}  // namespace

int16_t u4lock(int16_t file, int32_t offset, int32_t length, int16_t wait) {
  return lock_range(u4sys->lock, file, offset, length, wait);
}

int16_t u4lock_shared(int16_t file, int32_t offset, int32_t length, int16_t wait) {
  return lock_range(u4sys->lock_shared, file, offset, length, wait);
}

int16_t u4unlock(int16_t file, int32_t offset, int32_t length) {
  errno = 0;
  if (u4sys->unlock(file, offset, length) == 0) return 0;
  if (unsupported(errno)) return 0;
  u4error(E4UNLOCK);
  return -1;
}
