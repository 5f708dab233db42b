// The memory arena: creation with fallback sizes, the 16-byte alignment rule, the
// save/restore state and the mark.
#include <gtest/gtest.h>

#include <vector>

#include "engine_test.h"

namespace {

class ArenaTest : public EngineTest {};

// A platform layer whose memory refuses blocks above a limit and notes each request.
std::vector<size_t> g_asked;
size_t g_limit = 0;
void* limited_alloc(size_t size) {
  g_asked.push_back(size);
  return size <= g_limit ? u4sys_posix.alloc(size) : nullptr;
}
struct LimitedMemory {
  U4Sys table = u4sys_posix;
  U4Sys* old;
  explicit LimitedMemory(size_t limit) {
    g_limit = limit;
    g_asked.clear();
    table.alloc = limited_alloc;
    old = u4sys;
    u4sys = &table;
  }
  ~LimitedMemory() { u4sys = old; }
};

TEST_F(ArenaTest, AllocationAlignsBlocksOfLargerElements) {
  ASSERT_EQ(m4init(1000, 0, 65536), 1000);
  uint8_t* base = g_arena.base;
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(m4alloc(10, 4), base + 16);
  EXPECT_EQ(g_arena.free, 944);
  EXPECT_EQ(m4alloc(10, 1), base + 56);
  EXPECT_EQ(g_arena.free, 934);
  // Fill point 66: padded to 80. Then on a boundary (80 + 16 = 96): moved a whole 16.
  EXPECT_EQ(m4alloc(4, 4), base + 80);
  EXPECT_EQ(m4alloc(1, 2), base + 112);
  EXPECT_EQ(m4alloc(0, 0), base + 114);  // element sizes 0 and 1 are not padded
  EXPECT_EQ(g_arena.free, 1000 - 114);
}

TEST_F(ArenaTest, RequestsLargerThanFreeChangeNothing) {
  ASSERT_EQ(m4init(1000, 0, 65536), 1000);
  EXPECT_EQ(m4alloc(1001, 1), nullptr);
  EXPECT_EQ(m4alloc(248, 4), nullptr);  // 992 + 16 bytes of padding do not fit
  EXPECT_EQ(m4alloc(-1, 1), nullptr);
  EXPECT_EQ(m4alloc(0x7FFFFFFF, 0xFFFF), nullptr);
  EXPECT_EQ(g_arena.free, 1000);
  EXPECT_EQ(m4alloc(246, 4), g_arena.base + 16);  // 984 + 16 fits exactly
  EXPECT_EQ(g_arena.free, 0);
  EXPECT_EQ(m4alloc(0, 1), g_arena.base + 1000);
}

TEST_F(ArenaTest, InitTriesSmallerSizesDownToTheMinimum) {
  {
    LimitedMemory memory(35000);
    EXPECT_EQ(m4init(50000, 20000, 10000), 30000);
    EXPECT_EQ(g_asked, (std::vector<size_t>{50000, 40000, 30000}));
    EXPECT_EQ(g_arena.size, 30000);
    EXPECT_EQ(g_arena.free, 30000);
    EXPECT_EQ(g_arena.mark, 30000);
  }
  {
    LimitedMemory memory(15000);
    EXPECT_EQ(m4init(50000, 20000, 10000), -2);
    EXPECT_EQ(g_asked, (std::vector<size_t>{50000, 40000, 30000, 20000}));
    EXPECT_EQ(g_arena.size, 0);
    EXPECT_EQ(g_arena.base, nullptr);
  }
  {
    // A minimum above the wanted size, or no step: one attempt.
    LimitedMemory memory(100);
    EXPECT_EQ(m4init(5000, 9000, 10), -2);
    EXPECT_EQ(m4init(5000, 10, 0), -2);
    EXPECT_EQ(g_asked, (std::vector<size_t>{5000, 5000}));
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ArenaTest, InitZeroGivesTheArenaUp) {
  ASSERT_EQ(m4init(4000, 0, 65536), 4000);
  EXPECT_EQ(m4init(0, 0, 0), 0);
  EXPECT_EQ(g_arena.size, 0);
  EXPECT_EQ(g_arena.free, 0);
  EXPECT_EQ(g_arena.base, nullptr);
  EXPECT_EQ(m4alloc(1, 1), nullptr);
}

TEST_F(ArenaTest, StartUpCreatesTheStandardArena) {
  ASSERT_EQ(d4init(), 0);
  EXPECT_EQ(g_arena.size, 64512);
  EXPECT_EQ(g_arena.free, 64512);
  EXPECT_EQ(g_arena.mark, 64512);  // no table has a cache: the mark is at the bottom
}

TEST_F(ArenaTest, SaveRestoreMarkRelease) {
  ASSERT_EQ(m4init(1000, 0, 65536), 1000);
  m4alloc(100, 1);
  m4mark();
  EXPECT_EQ(g_arena.mark, 900);
  ArenaState saved;
  m4save(&saved);
  m4alloc(300, 1);
  EXPECT_EQ(g_arena.free, 600);
  m4release();
  EXPECT_EQ(g_arena.free, 900);
  m4alloc(50, 1);
  m4mark();
  m4restore(&saved);
  EXPECT_EQ(g_arena.free, 900);
  EXPECT_EQ(g_arena.mark, 900);
  EXPECT_EQ(g_arena.size, 1000);
  m4reset();
  EXPECT_EQ(g_arena.free, 1000);
  EXPECT_EQ(g_arena.mark, 1000);
}

}  // namespace
