// Block cache and traversal, index locks and open-index bookkeeping, on indexes built
// by the engine itself.
#include "fault_sys.h"
#include "index_test_fixture.h"

namespace {

std::vector<std::string> keys(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    char k[16];
    std::snprintf(k, sizeof k, "%010d", i);
    out.push_back(k);
  }
  return out;
}

}  // namespace

// 26 x 25 keys: a root over 26 leaves (block 27 the root).
class BlockTest : public IndexTest {
 protected:
  void build(int blocks_in_pool = 12) {
    ASSERT_EQ(d4init_all(10, 10, static_cast<int16_t>(blocks_in_pool), 3000, 64512), 0);
    write_table("T.DBF", {{"K", 'C', 10, 0}}, keys(26 * 25));
    open("t");
    ix = i4create("k", "K", 0, 0, nullptr);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(i4lock(ix, 1), 0);
  }
  int32_t head_block() { return b3buffer(i3index(ix)->path_head)->block; }
  int16_t ix = -1;
};

TEST_F(BlockTest, DownReadsTheRootThenChildrenAndStopsAtALeaf) {
  build();
  EXPECT_EQ(b4leaf(ix), 0);
  ASSERT_GE(b4down(ix, -1), 0);
  EXPECT_EQ(head_block(), 27);
  EXPECT_EQ(b3buffer(i3index(ix)->path_head)->position, 0);
  EXPECT_EQ(b4leaf(ix), 0);
  ASSERT_GE(b4down(ix, 1), 0);  // towards the last entry: the first leaf, on its last key
  EXPECT_EQ(head_block(), 1);
  EXPECT_EQ(b4leaf(ix), 1);
  EXPECT_EQ(b3buffer(i3index(ix)->path_head)->position, 24);
  int16_t head = i3index(ix)->path_head;
  EXPECT_EQ(b4down(ix, -1), -1);  // a leaf has no child: nothing changes
  EXPECT_EQ(i3index(ix)->path_head, head);
  int16_t parent = b3buffer(head)->next;
  EXPECT_EQ(b4up(ix), parent);
  EXPECT_EQ(b4up(ix), -1);  // the root is the topmost block
  EXPECT_EQ(i3index(ix)->spare_count, 1);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(BlockTest, ASpareBlockIsReusedWithoutReading) {
  build();
  ASSERT_GE(b4down(ix, -1), 0);
  ASSERT_GE(b4down(ix, -1), 0);
  int16_t leaf = i3index(ix)->path_head;
  b3buffer(leaf)->position = 7;
  b4up(ix);
  FaultSys faults;
  ASSERT_EQ(b4down(ix, -1), leaf);  // the same buffer, from the spare chain
  EXPECT_EQ(faults.calls(FaultSys::Op::read), 0);
  EXPECT_EQ(b3buffer(leaf)->position, 0);  // only the position is set again
  EXPECT_EQ(i3index(ix)->spare_count, 0);
  EXPECT_EQ(i3index(ix)->spare_newest, -1);
  EXPECT_EQ(i3index(ix)->spare_oldest, -1);
}

TEST_F(BlockTest, AFullPoolGivesUpTheOldestSpareBuffer) {
  build(3);
  ASSERT_GE(b4down(ix, -1), 0);      // root
  for (int16_t i = 0; i < 2; i++) {  // visit leaves 1 and 2, leaving them spare
    b3buffer(i3index(ix)->path_head)->position = i;
    ASSERT_GE(b4down(ix, -1), 0);
    b4up(ix);
  }
  int16_t oldest = i3index(ix)->spare_oldest;
  EXPECT_EQ(b3buffer(oldest)->block, 1);
  EXPECT_EQ(i3index(ix)->spare_count, 2);
  b3buffer(i3index(ix)->path_head)->position = 2;
  ASSERT_EQ(b4down(ix, -1), oldest);  // leaf 3 gets leaf 1's buffer
  EXPECT_EQ(head_block(), 3);
  EXPECT_EQ(i3index(ix)->spare_count, 1);
  EXPECT_EQ(b3buffer(i3index(ix)->spare_oldest)->block, 2);
  EXPECT_EQ(h4count(g_engine.block_pool), 3);  // the pool did not grow
}

TEST_F(BlockTest, DirtyBuffersAreWrittenOnReleaseAndUnlock) {
  build();
  ASSERT_GE(b4down(ix, -1), 0);
  ASSERT_GE(b4down(ix, -1), 0);
  BlockBuffer* b = b3buffer(i3index(ix)->path_head);
  b->image[12] = 'Z';
  b->dirty = 1;
  ASSERT_EQ(i4unlock(ix), 0);
  EXPECT_EQ(read_file("K.NDX")[512 + 12], 'Z');
  EXPECT_EQ(b3buffer(i3index(ix)->path_head)->dirty, 0);  // written, still cached
  b = b3buffer(i3index(ix)->path_head);
  b->image[12] = 'Y';
  b->dirty = 1;
  ASSERT_EQ(b4release(ix), 0);
  EXPECT_EQ(read_file("K.NDX")[512 + 12], 'Y');
  EXPECT_EQ(i3index(ix)->path_head, -1);
}

TEST_F(BlockTest, LockingDropsCachedBlocksOnlyWhenTheCounterMoved) {
  build();
  ASSERT_GE(b4down(ix, -1), 0);
  ASSERT_EQ(i4unlock(ix), 0);
  ASSERT_EQ(i4lock(ix, 1), 0);
  EXPECT_GE(i3index(ix)->path_head, 0);  // unchanged counter: kept
  ASSERT_EQ(i4unlock(ix), 0);
  // Another program raises the change counter.
  std::string bytes = read_file("K.NDX");
  bytes[8] = 9;
  write_file("K.NDX", bytes);
  ASSERT_EQ(i4lock(ix, 1), 0);
  EXPECT_EQ(i3index(ix)->path_head, -1);
  EXPECT_EQ(i3index(ix)->seen, 9);
}

TEST_F(IndexTest, LookupSelectCloseAndCurrent) {
  write_table("A.DBF", {{"K", 'C', 4, 0}}, {"x"});
  write_table("B.DBF", {{"K", 'C', 4, 0}}, {"y"});
  int16_t a = open("a");
  EXPECT_EQ(i4current(), -1);  // a table without indexes
  int16_t a1 = i4create("one", "K", 0, 0, nullptr);
  int16_t a2 = i4create("two", "K", 0, 0, nullptr);
  open("b");
  int16_t b1 = i4create("three", "K", 0, 0, nullptr);
  ASSERT_GE(a1, 0);
  ASSERT_GE(a2, 0);
  ASSERT_GE(b1, 0);
  // Every table's indexes are searched; names are completed and compared whole.
  EXPECT_EQ(i4lookup("one"), a1);
  EXPECT_EQ(i4lookup("TWO.NDX"), a2);
  EXPECT_EQ(i4lookup("three"), b1);
  EXPECT_EQ(i4lookup("one.ndxx"), -1);
  // Steal order: the next index of a table, then the next table's first index.
  EXPECT_EQ(i3next(a2), a1);
  EXPECT_EQ(i3next(b1), a2);
  EXPECT_EQ(i3next(a1), b1);
  // Selecting an index of another table selects nothing.
  EXPECT_EQ(i4select(a1), b1);
  EXPECT_EQ(d4ptr()->selected_index, -1);
  EXPECT_EQ(i4current(), b1);  // the first index stands in
  d4select(a);
  EXPECT_EQ(i4current(), a2);
  EXPECT_EQ(i4select(a1), a2);
  EXPECT_EQ(i4current(), a1);
  EXPECT_EQ(i4select(-1), a1);
  EXPECT_EQ(d4ptr()->selected_index, -1);
  // Closing the first index makes the next one first; closing the selected one
  // leaves none selected.
  i4select(a2);
  ASSERT_EQ(i4close(a2), 0);
  EXPECT_EQ(d4ptr()->index_head, a1);
  EXPECT_EQ(d4ptr()->selected_index, -1);
  EXPECT_EQ(i4lookup("two"), -1);
  rec.clear();
  EXPECT_EQ(i4close(a2), -1);  // no longer on its table's chain
  EXPECT_EQ(i4close(-1), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{310, 310}));
}
