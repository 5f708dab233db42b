// The I/O of a build, recorded through the platform layer: the table read once in
// transfer-buffer reads at 1 KB-aligned offsets; the index written once, blocks in
// ascending order in 1 KB-aligned write-outs, block 0 last; no block read back.
#include "fault_sys.h"
#include "index_test_fixture.h"

TEST_F(IndexTest, ABuildReadsTheTableOnceAndWritesEachBlockOnce) {
  std::vector<std::string> records;
  for (int i = 0; i < 3000; i++) records.push_back("name" + std::to_string((i * 7919) % 3001));
  write_table("BIG.DBF", {{"NAME", 'C', 30, 0}, {"REST", 'C', 30, 0}}, records);
  open("big");
  int16_t table_fd = d4ptr()->file;
  int64_t table_length = static_cast<int64_t>(read_file("BIG.DBF").size());

  FaultSys faults;
  int16_t ix = i4create("big", "NAME", 0, 0, nullptr);
  ASSERT_GE(ix, 0);
  int16_t index_fd = i3index(ix)->file;
  ixtest::IndexFile f = index_file("BIG.NDX");
  int64_t index_length = static_cast<int64_t>(f.bytes.size());
  ASSERT_EQ(index_length, static_cast<int64_t>(f.blocks()) * 512);
  ASSERT_GT(f.blocks(), 50);

  // Table: consecutive 8,192-byte reads from offset 0 to the end of the file.
  int64_t at = 0;
  int reads = 0;
  for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::read)) {
    if (e.fd != table_fd) continue;
    EXPECT_EQ(e.offset, at);
    EXPECT_EQ(e.offset % 1024, 0);
    EXPECT_EQ(e.length, 8192);
    at += e.result;
    reads++;
  }
  EXPECT_EQ(reads, (table_length + 8191) / 8192);
  EXPECT_GE(at, table_length - 1);  // every record (the end-of-file byte may be left)
  for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::write)) EXPECT_NE(e.fd, table_fd);

  // Index: nothing read but the header at lock time (of a file still empty).
  for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::read)) {
    if (e.fd != index_fd) continue;
    EXPECT_EQ(e.offset, 0);
    EXPECT_EQ(e.length, 280);
    EXPECT_EQ(e.result, 0);
  }
  std::vector<FaultSys::Entry> writes;
  for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::write))
    if (e.fd == index_fd) writes.push_back(e);
  ASSERT_GE(writes.size(), 3u);
  // Blocks 1 up, in order, each write-out but the last ending on a 1 KB boundary ...
  at = 512;
  for (size_t i = 0; i + 1 < writes.size(); i++) {
    EXPECT_EQ(writes[i].offset, at);
    if (i + 2 < writes.size()) {
      EXPECT_EQ((writes[i].offset + writes[i].length) % 1024, 0);
    }
    EXPECT_EQ(writes[i].result, writes[i].length);
    at += writes[i].length;
  }
  EXPECT_EQ(at, index_length);
  EXPECT_EQ(writes[0].length, 8192 - 512);
  // ... then the whole of block 0, once, last.
  EXPECT_EQ(writes.back().offset, 0);
  EXPECT_EQ(writes.back().length, 512);
  EXPECT_TRUE(rec.reports.empty());
}
