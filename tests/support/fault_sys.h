// A fault-injecting platform layer: wraps the POSIX layer, counts calls per
// operation, fails or shortens chosen calls, and logs every read, write and seek.
#pragma once
#include <cstdint>
#include <vector>

#include "base/sys.h"

class FaultSys {
 public:
  enum class Op { open, create, remove, close, seek, read, write, length, set_length, lock, unlock, alloc, sync, count_ };
  // The exit status of a process that crash_nth ended.
  static constexpr int kCrashed = 86;
  struct Entry {
    Op op;
    int fd;
    int64_t offset;  // the position the call started at (seek: the target)
    int64_t length;  // bytes asked for (seek: 0)
    int64_t result;  // what the call returned
  };

  FaultSys();
  ~FaultSys();
  FaultSys(const FaultSys&) = delete;
  FaultSys& operator=(const FaultSys&) = delete;

  // The n-th call of op (1-based, counted from installation) fails: -1 with errno EIO
  // (a lock: EAGAIN, busy; an allocation: nullptr; a seek: lands one byte further).
  void fail_nth(Op op, int n);
  // Every call of op from the n-th on fails as above.
  void fail_from(Op op, int n);
  // The n-th write fails with the given errno (ENOSPC, EFBIG, EIO ...).
  void fail_write_nth(int n, int error);
  // The process ends (status kCrashed, nothing put out) just before the n-th call of op:
  // a crash at that point, for tests that run in a child process.
  void crash_nth(Op op, int n);
  // The n-th read or write transfers at most bytes.
  void short_nth(Op op, int n, int64_t bytes);
  // Calls of op made so far.
  int calls(Op op) const { return calls_[static_cast<int>(op)]; }
  // Only the log entries of one op, in order.
  std::vector<Entry> entries(Op op) const;

  std::vector<Entry> log;
  U4Sys table;  // the installed function table

  struct Plan {
    Op op;
    int n;
    bool from;
    int64_t bytes;  // -1: fail; -2: crash
    int error = 0;  // the errno of a failed write; 0: EIO
  };
  std::vector<Plan> plans;
  int calls_[static_cast<int>(Op::count_)] = {};

 private:
  U4Sys* old_;
};
