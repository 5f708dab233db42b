// Handle pools: chains, the free-chain order, growth, the size limit, start-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test.h"
#include "fault_sys.h"
#include "window/window.h"

namespace {

// Drives handle pools through creation, allocation, linking, freeing and growth, then checks the
// pools and settings that start-up builds. A record begins with two links kept by the pool
// functions, and the payload follows them. Handles count from 0, and -1 stands for no neighbour.
// The fixture holds one pool pointer and passes its address to the calls, so records are looked up
// again by handle instead of being kept as pointers across an allocation.
struct Rec {
  int16_t prev, next;
  int32_t value;
};

class PoolTest : public EngineTest {
 protected:
  // A test that frees the pool itself must set this back to null, or TearDown would free the block
  // a second time.
  uint8_t* pool = nullptr;
  void TearDown() override {
    // The pool pointer stands 8 bytes into its allocated block, so the block's own start is what
    // must be freed.
    if (pool != nullptr) u4free(pool - 8);
  }
  Rec* at(int16_t h) { return h4rec<Rec>(pool, h); }
  // The handles of the chain through h, from its head.
  std::vector<int16_t> chain(int16_t h) {
    while (at(h)->prev >= 0) h = at(h)->prev;
    // By now h is the head, so any member of a chain yields the same list. The handle passed in
    // must be valid, because its record is read before the first test for -1.
    std::vector<int16_t> out;
    for (; h >= 0; h = at(h)->next) out.push_back(h);
    return out;
  }
};

TEST_F(PoolTest, CreateTakesNonPositiveArgumentsAsTheLeastThatWorks) {
  // Count and step become 1; records are at least their two link words.
  ASSERT_EQ(h4create(&pool, 0, 0, 0), 0);
  EXPECT_EQ(h4count(pool), 1);
  EXPECT_EQ(h4size(pool), 4);
  EXPECT_EQ(h4step(pool), 1);
  EXPECT_EQ(h4first_free(pool), 0);
  // The initializers run from left to right, so a is set before it is passed on as the neighbour
  // of b.
  int16_t a = h4alloc(&pool, -1), b = h4alloc(&pool, a);  // grows by 1
  EXPECT_EQ(h4count(pool), 2);
  // Records here have 4 bytes, fewer than Rec, so a test may touch just the two links; value would
  // lie past the record's end.
  EXPECT_EQ(h4rec<Rec>(pool, b)->next, a);
  EXPECT_EQ(h4rec<Rec>(pool, a)->prev, b);
}

TEST_F(PoolTest, GrowthKeepsContentsAndHandsOutNextHandle) {
  ASSERT_EQ(h4create(&pool, 10, sizeof(Rec), 5), 0);
  int16_t head = -1;
  for (int i = 0; i < 10; i++) {
    head = h4alloc(&pool, head);
    ASSERT_EQ(head, i);
    at(head)->value = 100 + i;
  }
  // Handles 0 to 9 are taken, so this call has to grow the pool by its step: 10 + 5 = 15 records.
  int16_t h = h4alloc(&pool, head);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(h4count(pool), 15);
  for (int i = 0; i < 10; i++) EXPECT_EQ(at(static_cast<int16_t>(i))->value, 100 + i);
  EXPECT_EQ(chain(h).size(), 11u);
  // Growth added handles 10 to 14; 10 was handed out at once, which leaves 11 at the front of the
  // free chain.
  EXPECT_EQ(h4first_free(pool), 11);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(PoolTest, FreedHandlesComeBackMostRecentFirst) {
  ASSERT_EQ(h4create(&pool, 10, sizeof(Rec), 5), 0);
  for (int i = 0; i < 10; i++) h4alloc(&pool, -1);
  h4free(&pool, 3);
  h4free(&pool, 7);
  EXPECT_EQ(h4alloc(&pool, -1), 7);
  EXPECT_EQ(h4alloc(&pool, -1), 3);
}

TEST_F(PoolTest, AllocZeroesTheRecordAndLinksInFront) {
  ASSERT_EQ(h4create(&pool, 4, sizeof(Rec), 5), 0);
  int16_t a = h4alloc(&pool, -1);
  at(a)->value = 7;
  h4free(&pool, a);
  int16_t b = h4alloc(&pool, -1);
  ASSERT_EQ(b, a);
  // The handle is the one that held 7, so a record that was not cleared on allocation would show
  // here.
  EXPECT_EQ(at(b)->value, 0);
  int16_t c = h4alloc(&pool, b);  // in front of b
  EXPECT_EQ(chain(b), (std::vector<int16_t>{c, b}));
  int16_t d = h4alloc(&pool, b);  // between c and b
  EXPECT_EQ(chain(b), (std::vector<int16_t>{c, d, b}));
}

TEST_F(PoolTest, FreeReturnsANeighbour) {
  ASSERT_EQ(h4create(&pool, 5, sizeof(Rec), 5), 0);
  int16_t c = h4alloc(&pool, -1), b = h4alloc(&pool, c), a = h4alloc(&pool, b);  // a b c
  int16_t lone = h4alloc(&pool, -1);
  EXPECT_EQ(h4free(&pool, a), b);      // head: the second record
  EXPECT_EQ(h4free(&pool, c), b);      // tail: the record before it
  EXPECT_EQ(h4free(&pool, lone), -1);  // alone
  EXPECT_EQ(chain(b), (std::vector<int16_t>{b}));
}

TEST_F(PoolTest, FreeOfABadHandleIsAnInternalFailure) {
  ASSERT_EQ(h4create(&pool, 5, sizeof(Rec), 5), 0);
  EXPECT_EQ(h4free(&pool, -1), -2);
  // Five records have handles 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(h4free(&pool, 5), -2);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{950, {"H4FREE"}}, {950, {"H4FREE"}}}));
  // The refused calls left the free chain as it was after creation.
  EXPECT_EQ(h4first_free(pool), 0);
}

TEST_F(PoolTest, FreeChainFromTheMiddleFreesAll) {
  ASSERT_EQ(h4create(&pool, 5, sizeof(Rec), 5), 0);
  int16_t c = h4alloc(&pool, -1), b = h4alloc(&pool, c), a = h4alloc(&pool, b);
  int16_t other = h4alloc(&pool, -1);
  // The chain is a b c; starting at b must also free a, which stands before it.
  h4free_chain(&pool, b);
  // All three are free again: the next three allocations hand them out.
  std::vector<int16_t> got = {h4alloc(&pool, -1), h4alloc(&pool, -1), h4alloc(&pool, -1)};
  // The order in which the three handles return is left open, so both lists are sorted before the
  // comparison.
  std::sort(got.begin(), got.end());
  std::vector<int16_t> want = {a, b, c};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_NE(other, -1);
}

TEST_F(PoolTest, LinkBeforeAndAfter) {
  ASSERT_EQ(h4create(&pool, 6, sizeof(Rec), 5), 0);
  int16_t y = h4alloc(&pool, -1), x = h4alloc(&pool, y);  // x y
  int16_t b = h4alloc(&pool, -1);
  h4unlink(&pool, b);
  // A last argument of 1 puts b behind x, and 0 puts it in front.
  EXPECT_EQ(h4link(&pool, x, b, 1), b);
  EXPECT_EQ(chain(x), (std::vector<int16_t>{x, b, y}));
  // With neighbours on both sides, the record after the removed one is returned.
  EXPECT_EQ(h4unlink(&pool, b), y);
  EXPECT_EQ(at(b)->prev, -1);
  EXPECT_EQ(at(b)->next, -1);
  h4link(&pool, x, b, 0);
  EXPECT_EQ(chain(x), (std::vector<int16_t>{b, x, y}));
  EXPECT_EQ(h4last(&pool, b), y);
  EXPECT_EQ(h4last(&pool, -1), -1);
  EXPECT_EQ(h4link(&pool, x, x, 1), x);  // a equals b: nothing happens
  EXPECT_EQ(chain(x), (std::vector<int16_t>{b, x, y}));
}

TEST_F(PoolTest, SizeLimitAtCreateAndAtGrowth) {
  EXPECT_EQ(h4create(&pool, 2, 32749, 1), -1);  // 65,498 + 8 > 65,504
  EXPECT_EQ(pool, nullptr);
  ASSERT_EQ(h4create(&pool, 2, 32748, 1), 0);  // exactly 65,504
  EXPECT_EQ(rec.reports, (std::vector<Report>{{920, {"h4create()"}}}));
  // The next h4create overwrites the pointer, so this block has to be freed first.
  u4free(pool - 8);
  pool = nullptr;
  rec.clear();
  // 3 records of 16,000 bytes: growing by 1 would need 64,008 bytes, by 2 80,008.
  ASSERT_EQ(h4create(&pool, 3, 16000, 2), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(h4alloc(&pool, -1), i);
  EXPECT_EQ(h4alloc(&pool, -1), -1);
  // A refused growth is reported under the name h4create(), although the caller used h4alloc.
  EXPECT_EQ(rec.reports, (std::vector<Report>{{920, {"h4create()"}}}));
  EXPECT_EQ(h4count(pool), 3);
  h4free(&pool, 1);
  EXPECT_EQ(h4alloc(&pool, -1), 1);  // the pool keeps working with what it has
}

TEST_F(PoolTest, AllocationFailureReports900) {
  FaultSys faults;
  // The fault hits the first allocation from here on; the second u4alloc below goes through.
  faults.fail_nth(FaultSys::Op::alloc, 1);
  EXPECT_EQ(u4alloc(10), nullptr);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{900, {}}}));
  void* p = u4alloc(10);
  ASSERT_NE(p, nullptr);
  // Byte 9 is the last of the ten, so this looks for zeroing up to the block's end.
  EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0);
  u4free(p);
}

TEST_F(PoolTest, StartUpRunsOnce) {
  EXPECT_EQ(g_engine.last_error, -1);
  ASSERT_EQ(d4init(), 0);
  EXPECT_EQ(g_engine.started, 0);
  EXPECT_EQ(g_engine.last_error, 0);
  EXPECT_EQ(h4count(g_engine.table_pool), 10);
  EXPECT_EQ(h4count(g_engine.index_pool), 10);
  EXPECT_EQ(h4count(g_engine.block_pool), 12);
  EXPECT_EQ(h4step(g_engine.block_pool), 5);
  ASSERT_NE(g_window.pool, nullptr);
  EXPECT_EQ(h4count(g_window.pool), 5);
  EXPECT_GE(g_window.base, 0);
  EXPECT_EQ(g_arena.size, 64512);
  EXPECT_EQ(g_arena.free, 64512);
  EXPECT_EQ(g_engine.table_head, -1);
  EXPECT_EQ(g_engine.current, -1);
  EXPECT_EQ(g_engine.work_size, 3000);
  // Kept to show that the second start-up, which asks for other sizes, fails without replacing the
  // pool or the work size.
  uint8_t* tables = g_engine.table_pool;
  EXPECT_EQ(d4init_sizes(3, 3, 3, 100), -1);
  EXPECT_EQ(g_engine.table_pool, tables);
  EXPECT_EQ(g_engine.work_size, 3000);
  EXPECT_EQ(g_engine.settings.lock_wait, 1);
  EXPECT_EQ(g_engine.settings.read_lock, 1);
  EXPECT_EQ(g_engine.settings.dup_error, 0);
  EXPECT_EQ(g_engine.settings.steal_cursor, -1);
  EXPECT_EQ(g_engine.settings.spare_limit, 20);
  EXPECT_EQ(g_engine.settings.key_decimals, 2);
}

TEST_F(PoolTest, FailedStartUpStillCountsAsStarted) {
  {
    // The fault ends with this block, so the second d4init fails because start-up was already
    // attempted, not because memory is refused again.
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::alloc, 1);
    EXPECT_EQ(d4init(), -1);
  }
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{900}));
  EXPECT_EQ(d4init(), -1);
}

}  // namespace
