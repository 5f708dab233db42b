// A fault-injecting platform layer: wraps the POSIX layer, counts calls per
// operation, fails or shortens chosen calls, and logs every read, write and seek. It can
// also keep a model of what a disk holds of the working directory after the machine
// stops: the names as the last directory sync left them, each file's bytes as its last
// sync left them; a power loss puts the directory into that state.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/sys.h"

class FaultSys {
 public:
  // clang-format off
  enum class Op {
    open, create, remove, close, seek, read, write, length, set_length, lock, unlock, alloc, sync, sync_dir, rename,
    count_
  };
  // clang-format on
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
  // The machine stops just before the n-th call of op: the working directory is put as
  // the disk holds it (see model_disk) and the process ends (status kCrashed).
  void power_loss_nth(Op op, int n);
  // From now on, the disk's state of the working directory is followed: every file in
  // it counts as on the disk as it is now; afterwards a file's bytes reach the disk
  // at its sync, and the directory's names (files created, renamed, removed) at a sync
  // of the directory. Bytes written and names changed since are lost at a power loss.
  void model_disk();
  // Puts the working directory as the disk holds it, as after a power loss now.
  void power_loss_now();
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
    int64_t bytes;  // -1: fail; -2: crash; -3: power loss
    int error = 0;  // the errno of a failed write; 0: EIO
  };
  std::vector<Plan> plans;
  int calls_[static_cast<int>(Op::count_)] = {};

  // The disk's state of the working directory, while modelled: its names (each with the
  // file's inode), and each inode's bytes as last synced.
  bool modelled = false;
  std::map<std::string, uint64_t> disk_names;
  std::map<uint64_t, std::string> disk_bytes;

 private:
  U4Sys* old_;
};
