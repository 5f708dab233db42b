// ixbuild's error hook: internal failures end the program at once, and leave no
// spool file of a key sort behind; other reports return to the engine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "engine_test.h"
#include "hook.h"
#include "index/index.h"
#include "index/sort.h"

namespace {

class HookTest : public EngineTest {};

// In a child: starts a key sort that spools, then reports number through the hook.
// Returns the child's exit status; its standard output goes to out_name.
int report_while_spooling(int16_t number, const char* out_name) {
  pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(out_name, "w", stdout) == nullptr) _exit(90);
    if (d4init() < 0) _exit(91);
    u4error_hook(ixbuild_hook);
    const int32_t count = 20000;  // 20,000 items of 24 bytes do not fit the arena
    if (s4init(count, 20, 4) < 2) _exit(92);
    uint8_t key[20];
    for (int32_t r = 1; r <= count; r++) {
      std::snprintf(reinterpret_cast<char*>(key), sizeof key, "%019d", (r * 7919) % count);
      if (s4put(key, &r) < 0) _exit(93);
    }
    bool spooled = false;
    for (const std::string& f : TempDir::files_in("."))
      if (f.rfind("T4", 0) == 0) spooled = true;
    if (!spooled) _exit(94);
    u4error(number, "b4get");
    _exit(0);  // only for numbers the hook returns from
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HookTest, InternalFailuresEndTheProgramAndRemoveTheSpoolFile) {
  for (int16_t number : {900, 920, 950}) {
    EXPECT_EQ(report_while_spooling(number, "out.txt"), 1) << number;
    EXPECT_EQ(read_file("out.txt"), "Error:  Internal failure\n") << number;
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"out.txt"})) << number;
  }
}

TEST_F(HookTest, OtherReportsReturnToTheEngine) {
  EXPECT_EQ(report_while_spooling(140, "out.txt"), 0);
  EXPECT_EQ(read_file("out.txt"), "");
  u4error_hook(ixbuild_hook);
  EXPECT_EQ(u4error(370, "X.NDX", "Expression:", "A"), 1);
  EXPECT_EQ(g_engine.last_error, 370);
  u4error_hook(nullptr);
}

TEST(IxbuildUnique, KeywordWithoutRegardToCase) {
  for (const char* yes : {"unique", "UNIQUE", "Unique", "uNIQUe"}) EXPECT_TRUE(ixbuild_is_unique(yes)) << yes;
  for (const char* no : {"uniq", "uniques", "", "unique ", "ünique"}) EXPECT_FALSE(ixbuild_is_unique(no)) << no;
}

}  // namespace
