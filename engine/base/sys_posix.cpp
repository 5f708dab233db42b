// The POSIX platform layer: files with case-insensitive name lookup, open-file-
// description byte-range locks, zero-filled memory, the clock, and the terminal and
// keyboard behind the text windows.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sys.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool same_folded(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The entry of dir that equals name without regard to ASCII case, if exactly one
// spelling is wanted: an exact match wins; otherwise the first in name order.
bool find_folded(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    if (same_folded(e->d_name, name) && (!any || std::string(e->d_name) < *found)) {
      *found = e->d_name;
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

std::string resolve(const char* name) {
  std::string in(name), out;
  size_t pos = 0;
  if (!in.empty() && in[0] == '/') {
    out.push_back('/');  // not out = "/": g++ 12 warns falsely (-Wrestrict) at -O3
    pos = 1;
  }
  bool lost = false;  // once a component matches nothing, the rest is kept as given
  while (pos <= in.size()) {
    size_t slash = in.find('/', pos);
    std::string part = in.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string dir = out;
    if (!lost && !part.empty() && part != "." && part != ".." && !exists(dir + part)) {
      std::string found;
      if (find_folded(dir, part, &found))
        part = found;
      else
        lost = true;
    }
    out += part;
    if (slash == std::string::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

int sys_open(const char* name) { return ::open(resolve(name).c_str(), O_RDWR); }

int sys_create(const char* name, bool exclusive) {
  int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  return ::open(resolve(name).c_str(), flags, 0666);
}

int sys_remove(const char* name) { return ::unlink(resolve(name).c_str()); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(resolve(from).c_str(), resolve(to).c_str()); }
int sys_sync(int fd) { return ::fsync(fd); }
int64_t sys_seek(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }

int64_t sys_read(int fd, void* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t sys_write(int fd, const void* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t sys_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int sys_set_length(int fd, int64_t length) { return ::ftruncate(fd, length); }

int range_lock(int fd, short type, int64_t offset, int64_t length, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int sys_lock(int fd, int64_t offset, int64_t length, bool wait) {
  return range_lock(fd, F_WRLCK, offset, length, wait);
}
int sys_unlock(int fd, int64_t offset, int64_t length) {
  return range_lock(fd, F_UNLCK, offset, length, false);
}

void* sys_alloc(size_t size) { return std::calloc(1, size); }
void sys_free(void* block) { std::free(block); }
int64_t sys_now() { return static_cast<int64_t>(::time(nullptr)); }
bool sys_localtime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return ::localtime_r(&tt, out) != nullptr;
}

// The text screen is a terminal: the controlling one when there is one, else standard
// output. Keys come from standard input, read in raw mode when it is a terminal.
int sys_video_mode(int* columns) {
  *columns = 80;
  return 3;  // colour text mode, 80 columns
}

int64_t sys_term_write(const void* buf, size_t count) {
  static int tty = -2;
  if (tty == -2) tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return sys_write(tty >= 0 ? tty : STDOUT_FILENO, buf, count);
}

int sys_key_read(int timeout_ms) {
  struct termios old_mode;
  bool raw = ::tcgetattr(STDIN_FILENO, &old_mode) == 0;
  if (raw) {
    struct termios mode = old_mode;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
  int result = -1;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  unsigned char byte;
  if (ready > 0 && sys_read(STDIN_FILENO, &byte, 1) == 1) result = byte;
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &old_mode);
  return result;
}

}  // namespace

U4Sys u4sys_posix = {sys_open, sys_create, sys_remove, sys_close, sys_seek,  sys_read,   sys_write,
                     sys_length, sys_set_length, sys_lock, sys_unlock, sys_alloc, sys_free, sys_now,
                     sys_localtime, sys_video_mode, sys_term_write, sys_key_read, sys_rename, sys_sync};
U4Sys* u4sys = &u4sys_posix;

void u3resolve(const char* name, char* out, size_t size) {
  std::string r = resolve(name);
  if (size == 0) return;
  size_t n = r.size() < size - 1 ? r.size() : size - 1;
  std::memcpy(out, r.data(), n);
  out[n] = '\0';
}
