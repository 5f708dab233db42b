// Second processes for the tests of locks between programs.
#pragma once
#include <sys/types.h>

#include <functional>

// Runs body in a child process and returns its exit status (255 when it did not exit).
int in_child(const std::function<int()>& body);

// A child process that takes a lock with take() (which returns 0 when it holds it),
// then holds it until release() or destruction. The child should open its files
// itself, so that its locks count against the parent's.
class LockHolder {
 public:
  explicit LockHolder(const std::function<int()>& take);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Tells the child to let go and waits for it to end.
  void release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};
