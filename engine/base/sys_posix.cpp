// The POSIX platform layer: files with case-insensitive name lookup, positional
// transfers with read-ahead, open-file-description byte-range locks, zero-filled
// memory, the clock, and the terminal and keyboard behind the text windows.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The same lookup is written four times on purpose, once in each program that must
// read the formats on its own: engine/base/sys_posix.cpp (resolve, for the engine and
// ixbuild), tblmake/names.cpp (find_path), tblshow/tblshow.cpp (tblshow_find) and
// ixshow/ixshow.cpp (ixshow_find). A change to the rule belongs in all four.
std::string resolve(const char* name) {
  std::string in(name), out;
  size_t pos = 0;
  if (!in.empty() && in[0] == '/') {
    out = "/";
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

}  // namespace

// ---------------------------------------------------------------------------
// File transfers. The engine moves the file position with seek and then reads or
// writes there; below that interface every file this layer opened keeps its position
// here and is read and written with pread/pwrite at it, so a seek costs no system
// call. Descriptors the layer did not open (the terminal, standard output) are passed
// through to read/write/lseek unchanged.
//
// Read-ahead windows. When reads on a handle run in sequence (a read starts where an
// earlier read of the same handle ended, with no lock call in between), the layer
// reads ahead into a window, a copy of the file bytes [start, start + held), and
// serves the following reads from it. A handle may hold several windows at once,
// kept in file order and never overlapping, so that a merge reading many runs of one
// spool file in turn gets a window per run. Windows are small at first and grow as a
// scan goes on; the windows of one handle never take more than kWindowBudget bytes.
//
// A window holds bytes as they were when it was filled, so it must not outlive any
// event after which this program may expect to see another program's writes:
//   1. every lock and unlock call, on any file, drops every window of every handle
//      (and forgets which reads ran in sequence): under the locking protocol another
//      program's writes become due exactly at a lock call, and the change counter of
//      an index is re-read only after its lock is taken;
//   2. a write or a change of length through any handle drops the windows of every
//      handle on the same file (our own bytes are never shadowed by older copies);
//   3. a read that goes to the file, and a length query, drop the windows of every
//      handle on other files: what was just learned about one file may say that
//      another changed, and no older copy of that other file is then handed out;
//   4. closing a handle, or replacing its file, frees its windows.
// Between such events a window hands out bytes that were in the file at a moment
// after the last lock call, which is what an unlocked read may return anyway.
//
// Held writes. Between the engine's two stream calls on a handle (it announces that
// it writes the file in sequence, as the tree of an index build is written block
// after block, and later that it is done), a write that starts where the handle's
// previous write ended is held in a buffer of the handle and put out together with
// the writes that follow it: at the closing stream call, and before that whenever
// anything else happens to the file: before any read, length query, length change or
// close of the same file, any write elsewhere in it, any open or create, any lock or
// unlock call on any file, and at exit. What is put out while a stream is on is sent on
// to the disk at once, without waiting, so that a sync of the new file finds it mostly
// written. At exit every buffer is given back, and later calls (of other exit
// handlers) go straight to the file. A failure to put held bytes out fails the call
// that put them out (its errno is the write's), so it is reported by whatever the
// engine was doing then. A child process made by fork drops what it inherited held,
// which is its parent's to write. At most one handle of a file holds writes at a time.
//
// The layer is not safe for use from two threads at once, like the engine above it.

namespace {

constexpr size_t kDirect = 32 * 1024;          // reads this large go straight to the file
constexpr size_t kWindowMin = 2 * 1024;        // smallest window
constexpr size_t kWindowMax = 256 * 1024;      // largest window (a table scan's)
constexpr size_t kWindowBudget = 1024 * 1024;  // all windows of one handle together
constexpr size_t kEnds = 1024;                 // remembered ends of reads (power of 2)
constexpr size_t kHeldMax = 128 * 1024;        // writes held back per handle

struct Window {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;
  int64_t start = 0;
  size_t held = 0;
  uint64_t used = 0;  // when it last served a read, for evicting the oldest
};

struct Handle {
  bool owned = false;  // opened here and a regular file: positional transfers
  int64_t position = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Window> windows;  // sorted by start, disjoint
  size_t window_bytes = 0;
  size_t last = 0;       // the window that served the last read (may be out of range)
  bool advised = false;  // the kernel was told of a sequential scan
  // Ends of recent reads that went to the file, an open-addressed set keyed by offset,
  // valid while their generation is the handle's: a read starting at one of them
  // continues a sequence.
  std::vector<int64_t> ends;
  std::vector<uint32_t> end_generation;
  uint32_t generation = 1;
  // Held writes: bytes for [held_start, held_start + held_length).
  uint8_t* held = nullptr;
  size_t held_length = 0;
  int64_t held_start = 0;
  int64_t write_end = -1;  // where the handle's last write ended
  bool streaming = false;  // between the stream calls: writes may be held
};

std::vector<Handle> g_handles;  // by descriptor
uint64_t g_clock = 0;           // counts window uses
size_t g_with_windows = 0;      // handles holding at least one window
size_t g_holding = 0;           // handles holding writes

Handle* owned_handle(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_handles.size()) return nullptr;
  Handle* h = &g_handles[static_cast<size_t>(fd)];
  return h->owned ? h : nullptr;
}

void forget_sequences(Handle& h) {
  if (++h.generation == 0) {
    std::fill(h.end_generation.begin(), h.end_generation.end(), 0u);
    h.generation = 1;
  }
}

void drop_windows(Handle& h) {
  if (!h.windows.empty()) g_with_windows--;
  for (Window& w : h.windows) std::free(w.bytes);
  h.windows.clear();
  h.window_bytes = 0;
  forget_sequences(h);
}

void drop_all() {
  for (Handle& h : g_handles) {
    if (!h.owned) continue;
    if (g_with_windows == 0)
      forget_sequences(h);
    else
      drop_windows(h);
  }
}

bool same_file(const Handle& a, const Handle& b) { return a.device == b.device && a.inode == b.inode; }

// Rule 2: after a write or a length change of h's file.
void drop_same_file(const Handle& h) {
  for (Handle& o : g_handles)
    if (o.owned && same_file(o, h)) drop_windows(o);
}

// Rule 3: after h's file was looked at afresh.
void drop_other_files(const Handle& h) {
  if (g_with_windows == 0 || (g_with_windows == 1 && !h.windows.empty())) return;
  for (Handle& o : g_handles)
    if (o.owned && !o.windows.empty() && !same_file(o, h)) drop_windows(o);
}

size_t end_slot(int64_t offset) {
  uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(x >> 40) & (kEnds - 1);
}

void note_end(Handle& h, int64_t end) {
  if (h.ends.empty()) {
    h.ends.assign(kEnds, 0);
    h.end_generation.assign(kEnds, 0);
  }
  size_t i = end_slot(end);
  h.ends[i] = end;  // a collision forgets the older end: at worst one read more
  h.end_generation[i] = h.generation;
}

bool continues(const Handle& h, int64_t offset) {
  if (h.ends.empty()) return false;
  size_t i = end_slot(offset);
  return h.end_generation[i] == h.generation && h.ends[i] == offset;
}

// Bytes a stream wrote are sent on to the disk at once, without waiting: a stream
// writes a whole new file (an index being built) that is then synced, and the sync
// finds most of it written already, instead of the disk starting only then. Only
// advice: a failure changes nothing.
void start_writeback(int fd, int64_t offset, size_t length) {
  if (length > 0) ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Writes the handle's held bytes: 0, or -1 with errno of the failed write (the held
// bytes are then given up: the call that reports the failure covers them).
int put_out(int fd, Handle& h) {
  if (h.held_length == 0) return 0;
  size_t done = 0;
  int rc = 0;
  while (done < h.held_length) {
    ssize_t n = ::pwrite(fd, h.held + done, h.held_length - done,
                         static_cast<off_t>(h.held_start + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      rc = -1;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (rc == 0) start_writeback(fd, h.held_start, h.held_length);
  h.held_length = 0;
  g_holding--;
  return rc;
}

// Puts out what any handle holds (of h's file only, when h is given).
int put_out_all(const Handle* only = nullptr) {
  if (g_holding == 0) return 0;
  int rc = 0;
  for (size_t fd = 0; fd < g_handles.size(); fd++) {
    Handle& o = g_handles[fd];
    if (o.owned && o.held_length > 0 && (only == nullptr || (o.device == only->device && o.inode == only->inode)) &&
        put_out(static_cast<int>(fd), o) < 0)
      rc = -1;
  }
  return rc;
}

void release_held(Handle& h) {
  if (h.held_length > 0) g_holding--;
  std::free(h.held);
  h.held = nullptr;
  h.held_length = 0;
  h.write_end = -1;
}

// In a child made by fork: what the parent held is the parent's to write.
void drop_held_in_child() {
  for (Handle& h : g_handles) h.held_length = 0;
  g_holding = 0;
}

// At exit: what is held goes out and every buffer is given back; reads and writes made
// later (by another exit handler) go straight to the file.
bool g_exiting = false;
void put_out_at_exit() {
  put_out_all();
  g_exiting = true;
  for (Handle& h : g_handles) {
    release_held(h);
    drop_windows(h);
  }
}

// Whether buffers may be taken: the exit handler that puts them out and gives them back
// is registered (once, with the fork handler), and the program is not exiting.
bool buffers_allowed() {
  static bool registered = false;
  if (!registered)
    registered = std::atexit(put_out_at_exit) == 0 && ::pthread_atfork(nullptr, nullptr, drop_held_in_child) == 0;
  return registered && !g_exiting;
}

void adopt(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  if (static_cast<size_t>(fd) >= g_handles.size()) g_handles.resize(static_cast<size_t>(fd) + 1);
  Handle& h = g_handles[static_cast<size_t>(fd)];
  drop_windows(h);
  release_held(h);
  h.streaming = false;
  h.owned = S_ISREG(st.st_mode);
  h.position = 0;
  h.device = st.st_dev;
  h.inode = st.st_ino;
  h.advised = false;
}

void forget(int fd) {
  Handle* h = owned_handle(fd);
  if (h == nullptr) return;
  drop_windows(*h);
  release_held(*h);
  h->streaming = false;
  h->owned = false;
}

// pread until count bytes, the end of the file, or an error (-1).
int64_t pread_all(int fd, uint8_t* buf, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buf + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// The window holding offset, or the one that ends exactly there (to be refilled),
// or the place where a new window would go: index into h.windows, and whether the
// window there holds or ends at offset.
size_t window_at(const Handle& h, int64_t offset, bool* found) {
  auto it = std::upper_bound(h.windows.begin(), h.windows.end(), offset,
                             [](int64_t o, const Window& w) { return o < w.start; });
  size_t i = static_cast<size_t>(it - h.windows.begin());
  *found = false;
  if (i > 0 && offset <= h.windows[i - 1].start + static_cast<int64_t>(h.windows[i - 1].held)) {
    *found = true;
    return i - 1;
  }
  return i;
}

size_t round_window(size_t n) {
  n = (n + kWindowMin - 1) / kWindowMin * kWindowMin;
  return n < kWindowMin ? kWindowMin : n > kWindowMax ? kWindowMax : n;
}

// Makes room for want more window bytes by evicting the least recently used windows.
void make_room(Handle& h, size_t want) {
  while (h.window_bytes + want > kWindowBudget && !h.windows.empty()) {
    size_t oldest = 0;
    for (size_t i = 1; i < h.windows.size(); i++)
      if (h.windows[i].used < h.windows[oldest].used) oldest = i;
    h.window_bytes -= h.windows[oldest].capacity;
    std::free(h.windows[oldest].bytes);
    h.windows.erase(h.windows.begin() + static_cast<std::ptrdiff_t>(oldest));
    if (h.windows.empty()) g_with_windows--;
  }
}

// Fills window i from offset, never past the start of the next window. Bytes read,
// or -1 after a failed read (the window is then empty).
int64_t fill(int fd, Handle& h, size_t i, int64_t offset) {
  Window& w = h.windows[i];
  size_t size = w.capacity;
  if (i + 1 < h.windows.size()) {
    int64_t room = h.windows[i + 1].start - offset;
    if (room < static_cast<int64_t>(size)) size = static_cast<size_t>(room);
  }
  w.start = offset;
  w.held = 0;
  int64_t got = pread_all(fd, w.bytes, size, offset);
  if (got < 0) return -1;
  w.held = static_cast<size_t>(got);
  w.used = ++g_clock;
  if (w.capacity >= kWindowMax / 2 && got == static_cast<int64_t>(size)) {
    // A scan: let the kernel fetch the next piece while this one is handed out.
    if (!h.advised) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      h.advised = true;
    }
    ::posix_fadvise(fd, static_cast<off_t>(offset + got), static_cast<off_t>(w.capacity), POSIX_FADV_WILLNEED);
  }
  return got;
}

// A read of count bytes at the handle's position through its windows.
int64_t windowed_read(int fd, Handle& h, uint8_t* buf, size_t count) {
  // The common case first: the whole request inside the window that served the last.
  if (h.last < h.windows.size()) {
    Window& w = h.windows[h.last];
    if (h.position >= w.start && h.position + static_cast<int64_t>(count) <= w.start + static_cast<int64_t>(w.held)) {
      std::memcpy(buf, w.bytes + (h.position - w.start), count);
      w.used = ++g_clock;
      h.position += static_cast<int64_t>(count);
      return static_cast<int64_t>(count);
    }
  }
  if (count >= kDirect || (h.windows.empty() && !continues(h, h.position))) {
    int64_t got = pread_all(fd, buf, count, h.position);
    if (got < 0) return -1;
    drop_other_files(h);
    h.position += got;
    note_end(h, h.position);
    return got;
  }
  size_t done = 0;
  while (done < count) {
    int64_t at = h.position + static_cast<int64_t>(done);
    bool found;
    size_t i = window_at(h, at, &found);
    if (found && at < h.windows[i].start + static_cast<int64_t>(h.windows[i].held)) {
      Window& w = h.windows[i];
      size_t from = static_cast<size_t>(at - w.start);
      size_t n = w.held - from < count - done ? w.held - from : count - done;
      std::memcpy(buf + done, w.bytes + from, n);
      w.used = ++g_clock;
      h.last = i;
      done += n;
      continue;
    }
    if (!found && !continues(h, at)) {
      // Not part of any sequence: straight to the file.
      int64_t got = pread_all(fd, buf + done, count - done, at);
      if (got < 0) return -1;
      drop_other_files(h);
      done += static_cast<size_t>(got);
      note_end(h, h.position + static_cast<int64_t>(done));
      break;
    }
    if (found) {
      // The window ends here: it follows the sequence, twice as large while the
      // budget allows.
      Window& w = h.windows[i];
      size_t grown = round_window(w.capacity * 2);
      if (grown > w.capacity && h.window_bytes + grown - w.capacity <= kWindowBudget) {
        void* bigger = std::malloc(grown);
        if (bigger != nullptr) {
          std::free(w.bytes);
          h.window_bytes += grown - w.capacity;
          w.bytes = static_cast<uint8_t*>(bigger);
          w.capacity = grown;
        }
      }
    } else {
      // A new sequence starts here (an earlier read ended at this offset).
      size_t size = round_window(8 * (count - done));
      make_room(h, size);
      i = window_at(h, at, &found);
      auto* bytes = buffers_allowed() ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
      if (bytes == nullptr) {
        int64_t got = pread_all(fd, buf + done, count - done, at);
        if (got < 0) return -1;
        drop_other_files(h);
        done += static_cast<size_t>(got);
        break;
      }
      if (h.windows.empty()) g_with_windows++;
      Window w;
      w.bytes = bytes;
      w.capacity = size;
      w.start = at;
      h.windows.insert(h.windows.begin() + static_cast<std::ptrdiff_t>(i), w);
      h.window_bytes += size;
    }
    int64_t got = fill(fd, h, i, at);
    if (got < 0) return -1;
    drop_other_files(h);
    if (got == 0) break;  // the end of the file
  }
  h.position += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t plain_read(int fd, void* buf, size_t count) {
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

int64_t plain_write(int fd, const void* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Opening may name a file some handle holds writes for (and creating may empty it):
// everything held goes out first.
int sys_open(const char* name) {
  if (put_out_all() < 0) return -1;
  int fd = ::open(resolve(name).c_str(), O_RDWR);
  adopt(fd);
  return fd;
}

// A directory opens for reading too: it is refused as opening it read-write refuses it.
int sys_open_read(const char* name) {
  if (put_out_all() < 0) return -1;
  int fd = ::open(resolve(name).c_str(), O_RDONLY);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  adopt(fd);
  return fd;
}

int sys_create(const char* name, bool exclusive) {
  if (put_out_all() < 0) return -1;
  int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(resolve(name).c_str(), flags, 0666);
  adopt(fd);
  if (Handle* h = owned_handle(fd)) drop_same_file(*h);  // an existing file was emptied
  return fd;
}

int sys_remove(const char* name) { return ::unlink(resolve(name).c_str()); }

// A rename moves no bytes, but whoever opens the new name next must find every byte
// written before it: held writes go out first.
int sys_rename(const char* from, const char* to) {
  if (put_out_all() < 0) return -1;
  return ::rename(resolve(from).c_str(), resolve(to).c_str());
}

// Writes the file through to the disk, held writes first.
int sys_sync(int fd) {
  if (Handle* h = owned_handle(fd)) {
    if (put_out_all(h) < 0) return -1;
  }
  return ::fsync(fd);
}

int sys_close(int fd) {
  int held = 0;
  if (Handle* h = owned_handle(fd)) held = put_out(fd, *h);
  int e = errno;
  forget(fd);
  int rc = ::close(fd);
  if (held < 0) {
    errno = e;
    return -1;
  }
  return rc;
}

int64_t sys_seek(int fd, int64_t offset) {
  Handle* h = owned_handle(fd);
  if (h == nullptr) return ::lseek(fd, offset, SEEK_SET);
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  h->position = offset;
  return offset;
}

int64_t sys_read(int fd, void* buf, size_t count) {
  Handle* h = owned_handle(fd);
  if (h == nullptr) return plain_read(fd, buf, count);
  if (put_out_all(h) < 0) return -1;
  return windowed_read(fd, *h, static_cast<uint8_t*>(buf), count);
}

int64_t sys_write(int fd, const void* buf, size_t count) {
  Handle* h = owned_handle(fd);
  if (h == nullptr) return plain_write(fd, buf, count);
  drop_same_file(*h);
  if (h->held_length > 0 && h->position == h->held_start + static_cast<int64_t>(h->held_length) &&
      h->held_length + count <= kHeldMax) {
    std::memcpy(h->held + h->held_length, buf, count);
    h->held_length += count;
    h->position += static_cast<int64_t>(count);
    h->write_end = h->position;
    return static_cast<int64_t>(count);
  }
  if (put_out_all(h) < 0) return -1;
  if (h->streaming && !g_exiting && h->position == h->write_end && count < kHeldMax) {
    if (h->held == nullptr && buffers_allowed()) h->held = static_cast<uint8_t*>(std::malloc(kHeldMax));
    if (h->held != nullptr) {
      std::memcpy(h->held, buf, count);
      h->held_start = h->position;
      h->held_length = count;
      g_holding++;
      h->position += static_cast<int64_t>(count);
      h->write_end = h->position;
      return static_cast<int64_t>(count);
    }
  }
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(h->position + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (h->streaming) start_writeback(fd, h->position, done);
  h->position += static_cast<int64_t>(done);
  h->write_end = h->position;
  if (done == 0 && count > 0) return -1;
  return static_cast<int64_t>(done);
}

int64_t sys_length(int fd) {
  if (Handle* h = owned_handle(fd)) {
    if (put_out_all(h) < 0) return -1;
    drop_other_files(*h);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int sys_set_length(int fd, int64_t length) {
  if (Handle* h = owned_handle(fd)) {
    if (put_out_all(h) < 0) return -1;
    drop_same_file(*h);
  }
  return ::ftruncate(fd, length);
}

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

// Rule 1 of the read-ahead windows: nothing read before a lock call is handed out
// after it; and nothing written before it stays held, so that whoever gets a lock
// next finds it in the file.
int sys_lock(int fd, int64_t offset, int64_t length, bool wait) {
  drop_all();
  if (put_out_all() < 0) return -1;
  return range_lock(fd, F_WRLCK, offset, length, wait);
}
int sys_lock_shared(int fd, int64_t offset, int64_t length, bool wait) {
  drop_all();
  if (put_out_all() < 0) return -1;
  return range_lock(fd, F_RDLCK, offset, length, wait);
}
int sys_unlock(int fd, int64_t offset, int64_t length) {
  drop_all();
  if (put_out_all() < 0) return -1;
  return range_lock(fd, F_UNLCK, offset, length, false);
}

int sys_stream(int fd, bool on) {
  Handle* h = owned_handle(fd);
  if (h == nullptr) return 0;
  h->streaming = on;
  h->write_end = h->position;
  return on ? 0 : put_out(fd, *h);
}

// Every block carries a 64-byte head saying how it was taken. Small blocks come from
// calloc. A large one (an arena sized to a table, a sort's scratch area) is mapped
// from the system, zero already, and the kernel is asked to back it with 2 MB pages:
// filling it then costs a page fault per 2 MB instead of per 4 KB.
namespace {
constexpr size_t kBlockHead = 64;
constexpr size_t kMappedFrom = size_t{8} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
struct BlockHead {
  void* mapping;  // nullptr: taken with calloc
  size_t length;  // of the mapping
};
}  // namespace

void* sys_alloc(size_t size) {
  if (size > SIZE_MAX - kBlockHead - kHugePage) return nullptr;
  if (size < kMappedFrom) {
    auto* p = static_cast<uint8_t*>(std::calloc(1, size + kBlockHead));
    if (p == nullptr) return nullptr;
    *reinterpret_cast<BlockHead*>(p) = BlockHead{nullptr, 0};
    return p + kBlockHead;
  }
  const size_t length = size + kBlockHead;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + length) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice only
  auto* p = static_cast<uint8_t*>(mapping);
  *reinterpret_cast<BlockHead*>(p) = BlockHead{mapping, length};
  return p + kBlockHead;
}

void sys_free(void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<uint8_t*>(block) - kBlockHead;
  const BlockHead head = *reinterpret_cast<BlockHead*>(p);
  if (head.mapping == nullptr)
    std::free(p);
  else
    ::munmap(head.mapping, head.length);
}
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

// The terminal's descriptor for output: the controlling terminal, else standard output.
int term_fd() {
  static int tty = -2;
  if (tty == -2) {
    tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    forget(tty);  // never a file of the engine's, whatever was known of that number
  }
  return tty >= 0 ? tty : STDOUT_FILENO;
}

int64_t sys_term_write(const void* buf, size_t count) { return plain_write(term_fd(), buf, count); }

// A full-screen session: the key mode from before it, and a pipe on which the handler
// of SIGWINCH drops a byte, so that a key wait wakes for a size change that comes at
// any moment (also just before the wait begins).
struct TermSession {
  bool on = false;
  struct termios saved {};
  int wake[2] = {-1, -1};
  struct sigaction old_winch {};
};
TermSession g_session;

void on_winch(int) {
  int saved = errno;
  char b = 1;
  if (::write(g_session.wake[1], &b, 1) < 0) {
    // The pipe is full: a size change is noticed already.
  }
  errno = saved;
}

int sys_term_size(int* rows, int* columns) {
  struct winsize ws {};
  if (::ioctl(term_fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return -1;
  *rows = ws.ws_row;
  *columns = ws.ws_col;
  return 0;
}

int sys_term_session(int on) {
  TermSession& s = g_session;
  if (on) {
    if (s.on) return 0;
    if (::tcgetattr(STDIN_FILENO, &s.saved) != 0) return -1;
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct termios mode = s.saved;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &mode) != 0) {
      ::close(s.wake[0]);
      ::close(s.wake[1]);
      return -1;
    }
    struct sigaction act {};
    act.sa_handler = on_winch;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no restart: a key wait ends at once
    ::sigaction(SIGWINCH, &act, &s.old_winch);
    s.on = true;
    return 0;
  }
  if (!s.on) return 0;
  ::sigaction(SIGWINCH, &s.old_winch, nullptr);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &s.saved);
  ::close(s.wake[0]);
  ::close(s.wake[1]);
  s.wake[0] = s.wake[1] = -1;
  s.on = false;
  return 0;
}

// A key wait during a session: the keyboard and the size-change pipe.
int session_key_read(int timeout_ms) {
  struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_session.wake[0], POLLIN, 0}};
  int ready;
  for (;;) {
    p[0].revents = p[1].revents = 0;
    ready = ::poll(p, 2, timeout_ms);
    // A signal ends the wait; a size change has put its byte in the pipe by then, and
    // the next poll sees it at once.
    if (ready >= 0 || errno != EINTR) break;
  }
  if (p[1].revents & POLLIN) {
    char drain[64];
    while (::read(g_session.wake[0], drain, sizeof drain) > 0) {
    }
    return -2;
  }
  unsigned char byte;
  if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP)) && plain_read(STDIN_FILENO, &byte, 1) == 1) return byte;
  return -1;
}

int sys_key_read(int timeout_ms) {
  if (g_session.on) return session_key_read(timeout_ms);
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
  if (ready > 0 && plain_read(STDIN_FILENO, &byte, 1) == 1) result = byte;
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &old_mode);
  return result;
}

int64_t sys_process_id() { return static_cast<int64_t>(::getpid()); }

}  // namespace

U4Sys u4sys_posix = {sys_open,   sys_create, sys_remove,     sys_close,      sys_seek,        sys_read,
                     sys_write,  sys_length, sys_set_length, sys_lock,       sys_unlock,      sys_alloc,
                     sys_free,   sys_now,    sys_localtime,  sys_video_mode, sys_term_write,  sys_key_read,
                     sys_stream, sys_rename, sys_sync,       sys_term_size,  sys_term_session, sys_process_id,
                     sys_open_read, sys_lock_shared};
U4Sys* u4sys = &u4sys_posix;

void u3resolve(const char* name, char* out, size_t size) {
  std::string r = resolve(name);
  if (size == 0) return;
  size_t n = r.size() < size - 1 ? r.size() : size - 1;
  std::memcpy(out, r.data(), n);
  out[n] = '\0';
}

int64_t u3tell(int fd) {
  Handle* h = owned_handle(fd);
  return h != nullptr ? h->position : ::lseek(fd, 0, SEEK_CUR);
}
