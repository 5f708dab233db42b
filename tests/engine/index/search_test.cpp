// Key search and skipping: seeking (empty index, equal keys over a leaf boundary,
// partial texts, numbers by value), first and last key, skipping past the ends and
// back, across many leaves, and positioning on the entry of a key and record.
#include <gtest/gtest.h>

#include "engine_test.h"
#include "index/index_internal.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

class SearchTest : public EngineTest {
 protected:
  // A table NAMES.DBF with one field NAME C 10 holding names[r - 1] in record r, and
  // an index NAMES.NDX on NAME.
  int16_t names_index(const std::vector<std::string>& names, int16_t unique = 0) {
    std::vector<std::string> records;
    for (const std::string& n : names) records.push_back(" " + n);
    EXPECT_GE(make_table("NAMES.DBF", {{"NAME", 'C', 10, 0}}, records), 0);
    int16_t index = i4create("NAMES", "NAME", unique, 0, nullptr);
    EXPECT_GE(index, 0);
    return index;
  }
  int16_t position(int16_t index) { return b3buffer(i3index(index)->path_head)->position; }
  int16_t head_count(int16_t index) { return b3count(b3buffer(i3index(index)->path_head)->image); }
};

TEST_F(SearchTest, EmptyIndexSeeksPastTheEnd) {
  int16_t index = names_index({});
  EXPECT_EQ(i4seek(index, "SMITH"), 3);
  EXPECT_EQ(head_count(index), 0);
  EXPECT_EQ(position(index), 1);  // key count + 1: past the end
  EXPECT_EQ(i4recno(index), 0);
  EXPECT_EQ(i4top(index), 3);
  EXPECT_EQ(i4bottom(index), 3);
  EXPECT_EQ(i4skip(index, 1), 0);
  EXPECT_EQ(i4skip(index, -1), 0);
  uint8_t key[11] = "SMITH     ";
  EXPECT_EQ(i4go(index, key, 1), 3);
  EXPECT_TRUE(rec.reports.empty());
}

// 20 AAA, 30 BBB, 10 CCC with 25 keys a leaf: BBB starts in the first leaf and runs on
// into the second.
TEST_F(SearchTest, SeekFindsTheFirstOfEqualKeysAcrossLeaves) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; i++) names.push_back("AAA");
  for (int i = 0; i < 30; i++) names.push_back("BBB");
  for (int i = 0; i < 10; i++) names.push_back("CCC");
  int16_t index = names_index(names);
  ASSERT_EQ(i4unlock(index), 0);
  IndexFile file("NAMES.NDX");
  Block root = file.block(file.root);
  ASSERT_FALSE(root.leaf);
  EXPECT_EQ(file.block(root.children[0]).keys.back(), pad("BBB", 10));
  EXPECT_EQ(file.block(root.children[1]).keys.front(), pad("BBB", 10));

  struct Case {
    const char* key;
    int16_t result;
    int32_t record;  // of the entry positioned on, 0 past the end
  };
  const Case cases[] = {
      {"AAA", 1, 1},  {"AAA       ", 0, 1},  {"BBB       ", 0, 21}, {"BBB", 1, 21},         {"BB", 1, 21},
      {"BBC", 2, 51}, {"CCC       ", 0, 51}, {"CCD", 3, 0},         {"ZZZZZZZZZZZZ", 3, 0}, {"A", 1, 1},
      {"", 1, 1},     {"0", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(i4seek(index, c.key), c.result);
    EXPECT_EQ(i4recno(index), c.record);
  }
  // Every record of the second leaf's BBB run is found through i4go.
  for (int32_t r = 21; r <= 50; r++) EXPECT_EQ(i4go(index, bytes(pad("BBB", 10)), r), 0) << r;
}

TEST_F(SearchTest, PartialTextMatchesByItsBeginning) {
  int16_t index = names_index({"JONES", "SMITH", "SMITHERS"});
  struct Case {
    const char* key;
    int16_t result;
    int32_t record;
  };
  const Case cases[] = {
      {"SMI", 1, 2},            // 3 characters equal to the beginning of a key
      {"SMITH     ", 0, 2},     // 10 characters equal to a key
      {"SMITH     XYZ", 0, 2},  // longer: compared over the key length
      {"SMITHERS", 1, 3},      {"SMITHERS  ", 0, 3}, {"SMJ", 3, 0}, {"JONES", 1, 1}, {"JONER", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(i4seek(index, c.key), c.result);
    EXPECT_EQ(i4recno(index), c.record);
  }
}

TEST_F(SearchTest, NumericSearchComparesValues) {
  int16_t index = number_index({5.0, -3.5, 2.0, 100.25, 2.0, 0.0});
  struct Case {
    double key;
    int16_t result;
    int32_t record;
  };
  const Case cases[] = {
      {2.0, 0, 3}, {2.000, 0, 3}, {-3.5, 0, 2},   {-100.0, 2, 2}, {1.0, 2, 3},
      {0.0, 0, 6}, {-0.0, 0, 6},  {100.25, 0, 4}, {100.26, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(i4seek(index, bytes(num(c.key))), c.result);
    EXPECT_EQ(i4recno(index), c.record);
  }
  EXPECT_EQ(i4go(index, bytes(num(2.0)), 5), 0);
  EXPECT_EQ(i4go(index, bytes(num(2.0)), 1), 1);
  EXPECT_EQ(i4recno(index), 1);  // after the 2.0 entries: on 5.0
}

TEST_F(SearchTest, SkipPastTheEndAndBack) {
  int16_t index = names_index({"A", "B", "C"});
  ASSERT_EQ(i4top(index), 0);
  EXPECT_EQ(i4recno(index), 1);
  EXPECT_EQ(i4skip(index, 0), 0);
  EXPECT_EQ(i4recno(index), 1);
  EXPECT_EQ(i4skip(index, 5), 2);  // from the first key only 2 lie ahead
  EXPECT_EQ(i4recno(index), 0);    // past the end

  struct Step {
    int32_t n;
    int32_t moved;
    int32_t record;  // 0: past the end
  };
  // From the last key: 1 runs past the end, again 1 stays there, -1 starts from the
  // last key and ends on the one before it.
  ASSERT_EQ(i4bottom(index), 0);
  const Step steps[] = {{1, 0, 0}, {1, 0, 0}, {-1, -1, 2}, {-5, -1, 1}, {-1, 0, 1}, {2, 2, 3}, {0, 0, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    EXPECT_EQ(i4skip(index, s.n), s.moved);
    EXPECT_EQ(i4recno(index), s.record);
  }
  // From an unpositioned index a skip starts at the first key.
  ASSERT_EQ(b4release(index), 0);
  EXPECT_EQ(i4skip(index, 5), 2);
  EXPECT_EQ(i4recno(index), 0);
  ASSERT_EQ(b4release(index), 0);
  EXPECT_EQ(i4skip(index, 1), 1);
  EXPECT_EQ(i4recno(index), 2);
}

// Skips of every size over a deep tree (4 keys a block) land where counting says.
TEST_F(SearchTest, SkipAcrossManyLeaves) {
  const int n = 150;
  std::vector<std::string> records;
  for (int r = 1; r <= n; r++) {
    char name[16];
    std::snprintf(name, sizeof name, "K%04d", (r * 37) % n);
    records.push_back(" " + std::string(name));
  }
  ASSERT_GE(make_table("LONG.DBF", {{"NAME", 'C', 100, 0}}, records), 0);
  int16_t index = i4create("LONG", "NAME", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  ASSERT_EQ(i3h_keys_per_block(i3index(index)), 4);
  std::vector<Entry> forward = walk(index);
  ASSERT_EQ(forward.size(), static_cast<size_t>(n));
  EXPECT_EQ(walk_back(index), forward);
  for (size_t i = 1; i < forward.size(); i++) EXPECT_LT(forward[i - 1].key, forward[i].key);

  int32_t at = 0;  // position in forward
  ASSERT_EQ(i4top(index), 0);
  const int32_t moves[] = {1, 7, 30, -3, -34, 0, 100, -1, 12, 9, -150, 149, 5, -2, -200};
  for (int32_t m : moves) {
    SCOPED_TRACE(m);
    int32_t want = at + m;
    if (want < 0) want = 0;
    bool past = want > n - 1;
    if (past) want = n - 1;
    int32_t moved = i4skip(index, m);
    if (past) {
      EXPECT_EQ(moved, want - at);
      EXPECT_EQ(i4recno(index), 0);
      // From past the end the next move starts at the last key.
    } else {
      EXPECT_EQ(moved, want - at);
      EXPECT_EQ(i4recno(index), forward[static_cast<size_t>(want)].record);
    }
    at = want;
  }
}

TEST_F(SearchTest, GoResults) {
  // SMITH for records 1 and 3, ZED last for records 2 and 4.
  int16_t index = names_index({"SMITH", "ZED", "SMITH", "ZED", "ADAMS"});
  struct Case {
    const char* key;
    int32_t record;
    int16_t result;
    int32_t on;  // record positioned on afterwards, 0 past the end
  };
  const Case cases[] = {
      {"SMITH     ", 3, 0, 3}, {"SMITH     ", 1, 0, 1}, {"SMITH     ", 5, 1, 2}, {"ZED       ", 4, 0, 4},
      {"ZED       ", 5, 4, 0}, {"JONES     ", 1, 2, 1}, {"ZZZ       ", 1, 3, 0}, {"SMI", 3, 0, 3},
      {"SMI", 4, 1, 2},        {"ADAMS     ", 5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.record));
    EXPECT_EQ(i4go(index, bytes(c.key), c.record), c.result);
    EXPECT_EQ(i4recno(index), c.on);
  }
}

TEST_F(SearchTest, KeysCompareByType) {
  int16_t names = names_index({"A"});
  EXPECT_EQ(i3keycmp(names, bytes(pad("ABC", 10)), bytes(pad("ABD", 10))), -1);
  EXPECT_EQ(i3keycmp(names, bytes(pad("\xE9", 10)), bytes(pad("z", 10))), 1);  // unsigned bytes
  EXPECT_EQ(i3keycmp(names, bytes(pad("ABC", 10)), bytes(pad("ABC", 10))), 0);
  int16_t numbers = number_index({1.0});
  EXPECT_EQ(i3keycmp(numbers, bytes(num(-2.0)), bytes(num(1.0))), -1);
  EXPECT_EQ(i3keycmp(numbers, bytes(num(10.0)), bytes(num(9.5))), 1);
  EXPECT_EQ(i3keycmp(numbers, bytes(num(0.0)), bytes(num(-0.0))), 0);
}

TEST_F(SearchTest, BlockSearchAndSkipWithinOneBlock) {
  int16_t index = names_index({"B", "D", "F"});
  ASSERT_EQ(i4lock(index, 1), 0);
  ASSERT_EQ(b4release(index), 0);
  EXPECT_EQ(b4skip(index, 3), -3);            // empty path: nothing moves
  EXPECT_EQ(b4search(index, bytes("D")), 1);  // reads the root
  EXPECT_EQ(position(index), 1);
  EXPECT_EQ(b4search(index, bytes("E")), 2);
  EXPECT_EQ(position(index), 2);
  EXPECT_EQ(b4search(index, bytes("G")), 3);
  EXPECT_EQ(position(index), 3);
  EXPECT_EQ(b4search(index, bytes("A")), 2);
  EXPECT_EQ(position(index), 0);
  EXPECT_EQ(b4skip(index, 5), 2);  // a leaf: up to its last key
  EXPECT_EQ(b4skip(index, -1), -1);
  EXPECT_EQ(b4skip(index, -9), -1);
}

}  // namespace

namespace {

// A header whose sizes do not fit a block is refused instead of read past the image.
TEST_F(SearchTest, DamagedHeaderSizesAreRefused) {
  struct Case {
    int offset;
    uint16_t value;
  };
  // Keys per block below what fits is a file of another writer, not damage; 0 is.
  const Case cases[] = {{18, 600}, {18, 4}, {12, 0}, {14, 0}, {16, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    u4reset_all();
    rec.clear();
    int16_t index = names_index({"A", "B"});
    ASSERT_EQ(i4unlock(index), 0);
    std::string bytes = read_file("NAMES.NDX");
    put16(bytes, static_cast<size_t>(c.offset), c.value);
    put16(bytes, 8, 99);  // a new change counter: the cached blocks are dropped
    write_file("NAMES.NDX", bytes);
    EXPECT_EQ(i4seek(index, "A"), -1);
    EXPECT_EQ(i4skip(index, 1), -1);
    EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{320, 320}));
  }
}

}  // namespace
