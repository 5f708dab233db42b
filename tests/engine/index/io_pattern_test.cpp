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

// Which transfer buffer a build takes shows in its I/O: the 8,192-byte buffer both when
// the keys sort in memory and when they spool (the sort's plan still fits beside it);
// no buffer at all only when no plan fits beside 8,192 bytes. With 100-byte keys that
// is from 128,101 records on (the arena then holds the level buffers and 300 runs).
TEST_F(IndexTest, TheTransferBufferFollowsTheSortPlan) {
  struct Case {
    int32_t records;
    int64_t read_size;  // bytes asked of every table read
    bool spooled;
  } cases[] = {{400, 8192, false}, {2000, 8192, true}, {128100, 8192, true}, {128101, 101, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    u4reset_all();
    std::vector<std::string> records;
    for (int32_t i = 0; i < c.records; i++) records.push_back(std::to_string((i * 7919) % 10007));
    write_table("T.DBF", {{"K", 'C', 100, 0}}, records);
    open("t");
    int16_t table_fd = d4ptr()->file;
    int32_t header_length = d4ptr()->header_length;
    int16_t ix = -1;
    std::vector<FaultSys::Entry> reads, writes;
    {
      FaultSys faults;
      ix = i4create("k", "K", 0, 0, nullptr);
      for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::read))
        if (e.fd == table_fd) reads.push_back(e);
      for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::write))
        if (e.fd == i3index(ix)->file) writes.push_back(e);
      bool spool_written = false;
      for (const FaultSys::Entry& e : faults.entries(FaultSys::Op::write))
        if (e.fd != i3index(ix)->file) spool_written = true;
      EXPECT_EQ(spool_written, c.spooled);
    }
    ASSERT_GE(ix, 0);
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_TRUE(spool_files().empty());

    // The table: every read of the same size, one after another from the first
    // record (unbuffered) or from offset 0 (buffered, 1 KB-aligned).
    ASSERT_FALSE(reads.empty());
    int64_t at = c.read_size == 8192 ? 0 : header_length;
    for (const FaultSys::Entry& e : reads) {
      ASSERT_EQ(e.offset, at);
      ASSERT_EQ(e.length, c.read_size);
      at += e.result;
    }
    EXPECT_EQ(reads.size(),
              c.read_size == 8192 ? static_cast<size_t>((at + 8191) / 8192) : static_cast<size_t>(c.records));

    // The index: ascending from block 1, 512-byte writes when unbuffered, block 0 last.
    ixtest::IndexFile f = index_file("K.NDX");
    ASSERT_GE(writes.size(), 2u);
    at = 512;
    for (size_t i = 0; i + 1 < writes.size(); i++) {
      ASSERT_EQ(writes[i].offset, at);
      if (c.read_size != 8192) {
        ASSERT_EQ(writes[i].length, 512);
      }
      at += writes[i].length;
    }
    EXPECT_EQ(at, static_cast<int64_t>(f.blocks()) * 512);
    EXPECT_EQ(writes.back().offset, 0);
    EXPECT_EQ(writes.back().length, 512);
    EXPECT_EQ(static_cast<int32_t>(f.keys().size()), c.records);
  }
}
