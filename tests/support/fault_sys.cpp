// The fault-injecting platform layer of the tests.
#include "fault_sys.h"

#include <unistd.h>

#include <cerrno>

namespace {
// Puts a fault-injecting function table in place of the engine's platform layer for as long as a
// FaultSys object lives. The constructor points u4sys at the table, and each replacement function
// first calls step, which counts the call and looks for a matching plan. Without a plan the call
// goes on to u4sys_posix; seeks, reads and writes are also logged with their results. The
// functions are plain pointers without an object argument, so they reach the counters, plans and
// log through this pointer.
FaultSys* active = nullptr;
using Op = FaultSys::Op;

// Counts the call and returns the plan that applies to it, if any.
const FaultSys::Plan* step(Op op) {
  int n = ++active->calls_[static_cast<int>(op)];
  for (const FaultSys::Plan& p : active->plans)
    if (p.op == op && (p.n == n || (p.from && n >= p.n))) {
      if (p.bytes == -2) ::_exit(FaultSys::kCrashed);
      return &p;
    }
  return nullptr;
}

int64_t position(int fd) { return u3tell(fd); }

void note(Op op, int fd, int64_t offset, int64_t length, int64_t result) {
  active->log.push_back({op, fd, offset, length, result});
}

int f_open(const char* name) {
  if (step(Op::open)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.open(name);
}
int f_create(const char* name, bool exclusive) {
  if (step(Op::create)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.create(name, exclusive);
}
int f_remove(const char* name) {
  if (step(Op::remove)) {
    errno = EIO;
    return -1;
  }
  const int r = u4sys_posix.remove(name);
  note(Op::remove, -1, 0, 0, r);
  return r;
}
int f_close(int fd) {
  if (step(Op::close)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.close(fd);
}
int64_t f_seek(int fd, int64_t offset) {
  const FaultSys::Plan* p = step(Op::seek);
  int64_t r = u4sys_posix.seek(fd, offset);
  if (p && r >= 0) r = r + 1;
  note(Op::seek, fd, offset, 0, r);
  return r;
}
int64_t f_read(int fd, void* buf, size_t count) {
  const FaultSys::Plan* p = step(Op::read);
  int64_t at = position(fd), r;
  if (p && p->bytes < 0) {
    errno = EIO;
    r = -1;
  } else if (p)
    r = u4sys_posix.read(fd, buf, count < static_cast<size_t>(p->bytes) ? count : static_cast<size_t>(p->bytes));
  else
    r = u4sys_posix.read(fd, buf, count);
  note(Op::read, fd, at, static_cast<int64_t>(count), r);
  return r;
}
int64_t f_write(int fd, const void* buf, size_t count) {
  const FaultSys::Plan* p = step(Op::write);
  int64_t at = position(fd), r;
  if (p && p->bytes < 0) {
    errno = p->error != 0 ? p->error : EIO;
    r = -1;
  } else if (p)
    r = u4sys_posix.write(fd, buf, count < static_cast<size_t>(p->bytes) ? count : static_cast<size_t>(p->bytes));
  else
    r = u4sys_posix.write(fd, buf, count);
  note(Op::write, fd, at, static_cast<int64_t>(count), r);
  return r;
}
int64_t f_length(int fd) {
  if (step(Op::length)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.length(fd);
}
int f_set_length(int fd, int64_t length) {
  if (step(Op::set_length)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.set_length(fd, length);
}
int f_lock(int fd, int64_t offset, int64_t length, bool wait) {
  if (step(Op::lock)) {
    errno = EAGAIN;
    return -1;
  }
  return u4sys_posix.lock(fd, offset, length, wait);
}
int f_lock_shared(int fd, int64_t offset, int64_t length, bool wait) {
  if (step(Op::lock)) {
    errno = EAGAIN;
    return -1;
  }
  return u4sys_posix.lock_shared(fd, offset, length, wait);
}
int f_open_read(const char* name) {
  if (step(Op::open)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.open_read(name);
}
int f_unlock(int fd, int64_t offset, int64_t length) {
  if (step(Op::unlock)) {
    errno = EIO;
    return -1;
  }
  return u4sys_posix.unlock(fd, offset, length);
}
int f_sync(int fd) {
  int r;
  if (step(Op::sync)) {
    errno = EIO;
    r = -1;
  } else {
    r = u4sys_posix.sync(fd);
  }
  note(Op::sync, fd, 0, 0, r);
  return r;
}
void* f_alloc(size_t size) {
  if (step(Op::alloc)) return nullptr;
  return u4sys_posix.alloc(size);
}
}  // namespace

FaultSys::FaultSys() : table(u4sys_posix), old_(u4sys) {
  table.open = f_open;
  table.create = f_create;
  table.remove = f_remove;
  table.close = f_close;
  table.seek = f_seek;
  table.read = f_read;
  table.write = f_write;
  table.length = f_length;
  table.set_length = f_set_length;
  table.lock = f_lock;
  table.unlock = f_unlock;
  table.alloc = f_alloc;
  table.sync = f_sync;
  table.lock_shared = f_lock_shared;  // counted and failed as lock and open
  table.open_read = f_open_read;
  active = this;
  u4sys = &table;
}

FaultSys::~FaultSys() {
  u4sys = old_;
  active = nullptr;
}

void FaultSys::fail_nth(Op op, int n) { plans.push_back({op, n, false, -1}); }
void FaultSys::fail_from(Op op, int n) { plans.push_back({op, n, true, -1}); }
void FaultSys::fail_write_nth(int n, int error) { plans.push_back({Op::write, n, false, -1, error}); }
void FaultSys::crash_nth(Op op, int n) { plans.push_back({op, n, false, -2}); }
void FaultSys::short_nth(Op op, int n, int64_t bytes) { plans.push_back({op, n, false, bytes}); }

std::vector<FaultSys::Entry> FaultSys::entries(Op op) const {
  std::vector<Entry> out;
  for (const Entry& e : log)
    if (e.op == op) out.push_back(e);
  return out;
}
