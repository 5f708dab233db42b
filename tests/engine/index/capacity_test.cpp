// Capacity of a build with the fixed 64,512-byte arena: the largest record count that
// builds for each key length, and one record more failing with 1000.
//
// With no transfer buffer (the last resort) the arena holds the level buffers and the
// sort plan of 300 runs; items per run x 300 is then the most that can be sorted:
//   key length      1          10        20        50        100
//   records     1,901,400    941,400   605,100   286,500   150,600
#include "index_test_fixture.h"

namespace {

// A table of one character field of the given length and count records, written
// straight into the file (the keys cycle through 9,973 values).
void write_keys(const std::string& name, int length, int32_t count) {
  std::string bytes = ixtest::table_bytes({{"K", 'C', length, 0}}, {});
  bytes.pop_back();  // the end-of-file byte goes after the records
  size_t start = bytes.size();
  bytes.resize(start + static_cast<size_t>(count) * static_cast<size_t>(length + 1), ' ');
  for (int32_t r = 0; r < count; r++) {
    char* p = bytes.data() + start + static_cast<size_t>(r) * static_cast<size_t>(length + 1) + 1;
    uint32_t v = static_cast<uint32_t>(r) * 7919u % 9973u;
    for (int i = length - 1; i >= 0 && i >= length - 4; i--, v /= 10) p[i] = static_cast<char>('0' + v % 10);
  }
  bytes += '\x1a';
  write_file(name, bytes);
}

}  // namespace

TEST_F(IndexTest, LargestBuildsAndOneMoreFails) {
  struct Case {
    int length;
    int32_t largest;
  } cases[] = {{1, 1901400}, {10, 941400}, {20, 605100}, {50, 286500}, {100, 150600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    u4reset_all();
    rec.clear();
    write_keys("T.DBF", c.length, c.largest + 1);
    open("t");
    EXPECT_EQ(i4create("k", "K", 0, 0, nullptr), -1);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{1000, {"K.NDX", "Not Enough Memory to Sort"}}}));
    EXPECT_TRUE(spool_files().empty());

    u4reset_all();
    rec.clear();
    write_keys("T.DBF", c.length, c.largest);
    open("t");
    ASSERT_GE(i4create("k", "K", 0, 0, nullptr), 0);
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_TRUE(spool_files().empty());
    ixtest::IndexFile f = index_file("K.NDX");
    // Every record is in the tree.
    int32_t leaf_entries = 0;
    for (int32_t b = 1; b < f.blocks(); b++)
      if (f.leaf(b)) leaf_entries += f.count(b);
    EXPECT_EQ(leaf_entries, c.largest);
  }
}
