// Key maintenance: leaf splits (15 and 16 with the separator in the parent), root and
// branch splits, duplicate and unique adds, separator replacement, emptied leaves and
// an emptied index, checked in memory and in the file written at unlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine_test.h"
#include "index/index_internal.h"
#include "readers.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

class MaintainTest : public EngineTest {
 protected:
  int16_t add(int16_t index, double v, int32_t record) { return i4add(index, bytes(num(v)), record); }
  int16_t remove(int16_t index, double v, int32_t record) { return i3remove(index, bytes(num(v)), record); }
  // The file as the unlock leaves it.
  IndexFile file(int16_t index) {
    EXPECT_EQ(i4unlock(index), 0);
    return IndexFile(i3index(index)->name);
  }
  static std::vector<double> values(const Block& b) {
    std::vector<double> out;
    for (const std::string& k : b.keys) out.push_back(u4getdouble(bytes(k)));
    return out;
  }
  static std::vector<double> range(double from, double to) {
    std::vector<double> out;
    for (double v = from; v <= to; v += 1) out.push_back(v);
    return out;
  }
  // Keys 1..47 added one by one to an empty index: the root split at 32 leaves
  // [1..15] and [16..32]; filling the second leaf to 31 and adding 47 splits it into
  // [16..30] and [31..47]: root [15, 30 | last].
  int16_t three_leaves() {
    int16_t index = number_index({});
    for (int v = 1; v <= 47; v++) EXPECT_EQ(add(index, v, v), 0);
    return index;
  }
};

TEST_F(MaintainTest, LeafSplitKeeps15And16WithTheSeparatorInTheParent) {
  struct Case {
    double added;
    std::vector<double> low, high;  // the new block, the old block afterwards
  };
  const Case cases[] = {
      {47, range(16, 30), range(31, 47)},  // the new key falls on the old block's side
      {20.5,
       [] {
         std::vector<double> v = range(16, 30);
         v.insert(v.begin() + 5, 20.5);
         return v;
       }(),
       range(31, 46)},  // on the new block's side
      {15.5,
       [] {
         std::vector<double> v = range(16, 30);
         v.insert(v.begin(), 15.5);
         return v;
       }(),
       range(31, 46)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    u4reset_all();
    int16_t index = number_index({});
    for (int v = 1; v <= 46; v++) ASSERT_EQ(add(index, v, v), 0);
    IndexFile before = file(index);
    ASSERT_EQ(before.blocks, 4);
    Block old_root = before.block(before.root);
    ASSERT_EQ(values(old_root), std::vector<double>{15});
    ASSERT_EQ(before.block(old_root.children[1]).count, 31);  // full

    ASSERT_EQ(add(index, c.added, 100), 0);
    IndexFile after = file(index);
    EXPECT_EQ(after.blocks, 5);
    EXPECT_EQ(after.root, before.root);
    Block root = after.block(after.root);
    // The separator, the new block's largest key, stands right before the entry that
    // leads to the old block, which keeps its block number.
    EXPECT_EQ(values(root), (std::vector<double>{15, c.low.back()}));
    EXPECT_EQ(root.children, (std::vector<int32_t>{old_root.children[0], 4, old_root.children[1]}));
    EXPECT_EQ(values(after.block(4)), c.low);
    EXPECT_EQ(values(after.block(old_root.children[1])), c.high);
    EXPECT_EQ(after.entries(), walk(index));
    EXPECT_GT(after.change, before.change);
  }
}

TEST_F(MaintainTest, RootSplitMakesANewRoot) {
  struct Case {
    double added;
    int16_t low;  // keys of the new lower block
  };
  // The separator is the 15th key whichever side the new key takes.
  const Case cases[] = {{0.5, 16}, {15.5, 15}, {100, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    u4reset_all();
    int16_t index = number_index(range(1, 31));  // one full root leaf
    IndexFile before = file(index);
    ASSERT_EQ(before.blocks, 2);
    ASSERT_EQ(before.root, 1);
    ASSERT_EQ(add(index, c.added, 32), 0);
    IndexFile after = file(index);
    EXPECT_EQ(after.blocks, 4);  // the new lower block 2 and the new root 3
    EXPECT_EQ(after.root, 3);
    Block root = after.block(3);
    EXPECT_EQ(values(root), std::vector<double>{15});
    EXPECT_EQ(root.children, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(after.block(2).count, c.low);
    EXPECT_EQ(after.block(1).count, 32 - c.low);
    std::vector<Entry> entries = after.entries();
    EXPECT_EQ(entries, walk(index));
    EXPECT_EQ(entries.size(), 32u);
  }
}

// With 4 keys a block (key length 100) a branch fills quickly: its split sends the
// separator of its entry half - 1 up and leaves that entry as the new block's last child.
TEST_F(MaintainTest, BranchSplitMovesItsMiddleSeparatorUp) {
  ASSERT_GE(make_table("LONG.DBF", {{"NAME", 'C', 100, 0}}, {}), 0);
  int16_t index = i4create("LONG", "NAME", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  int depth_splits = 0;
  int32_t last_root = 1;
  for (int v = 1; v <= 40; v++) {
    char name[16];
    std::snprintf(name, sizeof name, "K%03d", v);
    IndexFile before = file(index);
    ASSERT_EQ(i4add(index, bytes(pad(name, 100)), v), 0);
    IndexFile after = file(index);
    ASSERT_EQ(after.entries().size(), static_cast<size_t>(v));
    if (after.root == last_root) continue;
    // A new root: the old root was split.
    depth_splits++;
    Block root = after.block(after.root);
    EXPECT_EQ(root.count, 1);
    EXPECT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[1], last_root);
    Block old_root = before.block(last_root);
    if (!old_root.leaf) {
      // The full branch had 4 separators; the new lower block keeps entry 0 and, as its
      // last child, entry 1, whose separator went up into the new root.
      ASSERT_EQ(old_root.count, 4);
      Block low = after.block(root.children[0]);
      EXPECT_FALSE(low.leaf);
      EXPECT_EQ(low.count, 1);
      EXPECT_EQ(low.keys[0], old_root.keys[0]);
      EXPECT_EQ(low.children, (std::vector<int32_t>{old_root.children[0], old_root.children[1]}));
      EXPECT_EQ(root.keys[0], old_root.keys[1]);
    }
    last_root = after.root;
  }
  EXPECT_GE(depth_splits, 3);  // leaf root, then branch roots twice at least
  EXPECT_EQ(walk(index).size(), 40u);
  EXPECT_EQ(walk_back(index), walk(index));
}

TEST_F(MaintainTest, DuplicateAndUniqueAddsChangeNothing) {
  int16_t index = number_index({1, 2, 3});
  IndexFile before = file(index);
  EXPECT_EQ(add(index, 2, 2), 2);  // the same key for the same record
  IndexFile after = file(index);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(add(index, 2, 4), 0);  // another record: after the entry already there
  std::vector<Entry> want = {{num(1), 1}, {num(2), 2}, {num(2), 4}, {num(3), 3}};
  EXPECT_EQ(walk(index), want);

  ASSERT_GE(make_table("U.DBF", {{"NAME", 'C', 10, 0}}, {" SMITH", " JONES"}), 0);
  int16_t unique = i4create("U", "NAME", 1, 0, nullptr);
  ASSERT_GE(unique, 0);
  IndexFile ubefore = file(unique);
  struct Case {
    const char* key;
    int32_t record;
    int16_t result;
  };
  const Case cases[] = {{"SMITH", 3, 1}, {"JONES", 9, 1}, {"SMITH", 1, 2}};
  for (const Case& c : cases) EXPECT_EQ(i4add(unique, bytes(pad(c.key, 10)), c.record), c.result) << c.key;
  EXPECT_EQ(file(unique).bytes, ubefore.bytes);
  EXPECT_EQ(i4add(unique, bytes(pad("ADAMS", 10)), 3), 0);
  EXPECT_EQ(walk(unique).size(), 3u);
}

TEST_F(MaintainTest, RemovingALeafsLargestKeyReplacesTheSeparator) {
  int16_t index = three_leaves();
  ASSERT_EQ(values(file(index).block(file(index).root)), (std::vector<double>{15, 30}));
  struct Case {
    double removed;
    std::vector<double> separators;
  };
  const Case cases[] = {
      {30, {15, 29}},  // the middle leaf's largest key
      {15, {14, 29}},  // the first leaf's
      {47, {14, 29}},  // the last leaf's: no separator above it
      {20, {14, 29}},  // not a largest key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    ASSERT_EQ(remove(index, c.removed, static_cast<int32_t>(c.removed)), 0);
    IndexFile f = file(index);
    EXPECT_EQ(values(f.block(f.root)), c.separators);
    EXPECT_EQ(f.entries(), walk(index));
  }
  EXPECT_EQ(remove(index, 20, 20), 1);  // gone already
  EXPECT_EQ(remove(index, 21, 22), 1);  // a key for a record not indexed under it
  EXPECT_EQ(remove(index, 99, 1), 1);
}

TEST_F(MaintainTest, RemovingALeafsOnlyKeyRemovesItsParentEntry) {
  int16_t index = three_leaves();
  IndexFile before = file(index);
  Block root = before.block(before.root);
  for (int v = 16; v <= 29; v++) ASSERT_EQ(remove(index, v, v), 0);
  IndexFile one = file(index);
  EXPECT_EQ(one.block(root.children[1]).count, 1);
  ASSERT_EQ(remove(index, 30, 30), 0);  // the middle leaf's only key
  IndexFile after = file(index);
  Block now = after.block(after.root);
  EXPECT_EQ(values(now), std::vector<double>{15});
  EXPECT_EQ(now.children, (std::vector<int32_t>{root.children[0], root.children[2]}));
  EXPECT_EQ(after.blocks, before.blocks);  // the emptied block is abandoned
  EXPECT_EQ(after.entries().size(), 47u - 15u);
}

TEST_F(MaintainTest, RemovingEveryKeyLeavesAnEmptyRootLeaf) {
  struct Case {
    int keys;
    unsigned seed;
  };
  const Case cases[] = {{3, 1}, {47, 2}, {120, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    u4reset_all();
    int16_t index = number_index({});
    std::vector<int> order;
    for (int v = 1; v <= c.keys; v++) {
      ASSERT_EQ(add(index, v, v), 0);
      order.push_back(v);
    }
    int32_t blocks = file(index).blocks;
    std::mt19937 rng(c.seed);
    std::shuffle(order.begin(), order.end(), rng);
    size_t left = order.size();
    for (int v : order) {
      ASSERT_EQ(remove(index, v, v), 0) << v;
      left--;
      IndexFile f = file(index);
      ASSERT_EQ(f.entries().size(), left);
    }
    IndexFile f = file(index);
    EXPECT_EQ(f.blocks, blocks);
    Block root = f.block(f.root);
    EXPECT_TRUE(root.leaf);
    EXPECT_EQ(root.count, 0);
    EXPECT_EQ(i4seek(index, bytes(num(1))), 3);
    EXPECT_EQ(i4top(index), 3);
    // And the index takes keys again.
    ASSERT_EQ(add(index, 7, 7), 0);
    EXPECT_EQ(walk(index), (std::vector<Entry>{{num(7), 7}}));
  }
}

TEST_F(MaintainTest, KeyOfTheCurrentRecordInStoredForm) {
  ASSERT_GE(make_table("K.DBF", {{"NAME", 'C', 6, 0}, {"NUM", 'N', 6, 2}, {"BORN", 'D', 8, 0}},
                       {record_of({"abc   ", "  2.50", "19700102"}), record_of({"x     ", "  1.00", "19701302"})}),
            0);
  int16_t upper = i4create("KU", "UPPER(NAME)", 0, 0, nullptr);
  int16_t number = i4create("KN", "NUM", 0, 0, nullptr);
  int16_t date = i4create("KD", "BORN", 0, 0, nullptr);
  int16_t computed = i4create("KC", "STOD(\"19700101\")", 0, 0, nullptr);
  ASSERT_GE(upper, 0);
  ASSERT_GE(number, 0);
  ASSERT_GE(date, 0);
  ASSERT_GE(computed, 0);
  ASSERT_EQ(d4go(1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(i4key(upper)), 6), "ABC   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(i4key(number)), 8), num(2.5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(i4key(date)), 8), num(2440589));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(i4key(computed)), 8), num(2440588));
  EXPECT_TRUE(rec.reports.empty());
  ASSERT_EQ(d4go(2), 0);
  // Month 13 holds no date: the key is 1.0E100, as the build stores it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(i4key(date)), 8), num(1.0E100));
  EXPECT_TRUE(rec.reports.empty());
}

// Appends and rewrites split leaves and branches and empty some blocks; the file the
// unlock leaves reads back in key order through another reader too.
TEST_F(MaintainTest, PerlXBaseReadsAnIndexChangedByAppendsAndRewrites) {
  if (!have_perl_xbase()) GTEST_SKIP() << "perl XBase::Index is not installed";
  ASSERT_GE(make_table("P.DBF", {{"K", 'C', 4, 0}}, {}), 0);
  int16_t index = i4create("P", "K", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  std::mt19937 rng(5);
  auto key = [&] {
    char k[8];
    std::snprintf(k, sizeof k, "%04u", static_cast<unsigned>(rng() % 3000));
    return std::string(k);
  };
  const int32_t count = 2500;  // 42 keys a block: a tree of depth 2
  for (int32_t r = 1; r <= count; r++) {
    set_field(0, key());
    ASSERT_EQ(d4append(), 0);
  }
  for (int i = 0; i < 1500; i++) {
    int32_t r = 1 + static_cast<int32_t>(rng() % count);
    ASSERT_EQ(d4go(r), 0);
    // Most rewrites move keys into a narrow range, so that leaves elsewhere empty.
    std::string k = key();
    if (i % 3 != 0) k[0] = '0';
    set_field(0, k);
    ASSERT_EQ(d4write(r), 0);
  }
  ASSERT_EQ(d4unlock(-1), 0);
  IndexFile f("P.NDX");
  Block root = f.block(f.root);
  ASSERT_FALSE(root.leaf);
  ASSERT_FALSE(f.block(root.children[0]).leaf);
  std::vector<Entry> entries = f.entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(count));
  std::string expected;
  for (const Entry& e : entries) expected += e.key + "|" + std::to_string(e.record) + "\n";
  EXPECT_EQ(perl_listing("P.NDX"), expected);
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace

namespace {

// The record-number fields of every branch entry reachable from the root, the last
// child's entry included, as the file holds them.
std::vector<uint32_t> branch_records(const IndexFile& f) {
  std::vector<uint32_t> out;
  std::vector<int32_t> todo = {f.root};
  while (!todo.empty()) {
    const int32_t n = todo.back();
    todo.pop_back();
    const Block b = f.block(n);
    if (b.leaf) continue;
    const uint8_t* img = reinterpret_cast<const uint8_t*>(f.bytes.data()) + 512 * static_cast<size_t>(n);
    for (int i = 0; i <= b.count; i++) out.push_back(u4get32(img + 4 + i * f.entry_size + 4));
    todo.insert(todo.end(), b.children.begin(), b.children.end());
  }
  return out;
}

// Branch entries carry record number 0, as files written by other programs do, after
// root, leaf and branch splits in any order of keys and after removals that drop
// blocks; the build writes them so too.
TEST_F(MaintainTest, BranchEntriesCarryRecordNumberZero) {
  struct Case {
    const char* order;
    std::vector<int> keys;
  };
  std::vector<int> up, down, mixed;
  for (int v = 1; v <= 60; v++) up.push_back(v);
  down.assign(up.rbegin(), up.rend());
  mixed = up;
  std::shuffle(mixed.begin(), mixed.end(), std::mt19937(7));
  for (const Case& c : {Case{"up", up}, Case{"down", down}, Case{"mixed", mixed}}) {
    SCOPED_TRACE(c.order);
    u4reset_all();
    ASSERT_GE(make_table("LONG.DBF", {{"NAME", 'C', 100, 0}}, {}), 0);
    int16_t index = i4create("LONG", "NAME", 0, 0, nullptr);
    ASSERT_GE(index, 0);
    auto key = [](int v) {
      char name[16];
      std::snprintf(name, sizeof name, "K%03d", v);
      return pad(name, 100);
    };
    size_t seen = 0;
    for (int v : c.keys) {
      ASSERT_EQ(i4add(index, bytes(key(v)), 1000 + v), 0);
      const std::vector<uint32_t> records = branch_records(file(index));
      seen += records.size();
      EXPECT_EQ(records, std::vector<uint32_t>(records.size(), 0u)) << v;
    }
    EXPECT_GT(seen, 0u);
    for (int v : mixed) {
      if (v % 3 == 0) continue;
      ASSERT_EQ(i3remove(index, bytes(key(v)), 1000 + v), 0);
      const std::vector<uint32_t> records = branch_records(file(index));
      EXPECT_EQ(records, std::vector<uint32_t>(records.size(), 0u)) << v;
    }
    // A build of the same keys.
    ASSERT_EQ(i4reindex(index), 0);
    const std::vector<uint32_t> built = branch_records(file(index));
    EXPECT_EQ(built, std::vector<uint32_t>(built.size(), 0u));
  }
}

}  // namespace
