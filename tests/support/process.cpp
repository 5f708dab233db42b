// Second processes for the lock tests: one-shot children and lock holders.
#include "process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks children that run a callable; a holder child reports over one pipe that take() has
// finished, then blocks on a second pipe until release() writes a byte and reaps it.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

LockHolder::LockHolder(const std::function<int()>& take) {
  int ready[2], release[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(release), 0);
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    // Success travels as 10, so the parent's initial 0, left in place when the child dies early,
    // cannot pass for it.
    char c = static_cast<char>(take() + 10);
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 10) << "the other process could not take its lock";
  close(ready[0]);
  release_fd_ = release[1];
}

void LockHolder::release() {
  // The destructor calls this again, so -1 marks a child already reaped.
  if (pid_ < 0) return;
  char c = 'x';
  EXPECT_EQ(write(release_fd_, &c, 1), 1);
  close(release_fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pid_ = -1;
}

LockHolder::~LockHolder() { release(); }
