// The record buffer cache: configuration, the record-to-buffer mapping, loading a
// group or one record, claiming, flushing a run in one write, the dirty chain, lending
// to the sort and resuming, and the arena layout behind it.
#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "engine_test.h"
#include "fault_sys.h"
#include "table/table.h"

namespace {

// numbered_table: header length 65, record length 5.
constexpr int64_t kHeader = 65;
constexpr int64_t kLength = 5;
int64_t offset_of(int32_t record) { return kHeader + (record - 1) * kLength; }

class CacheTest : public EngineTest {
 protected:
  // A table of 60 numbered records with 4 buffers of 10 records, current.
  TableState* open_cached(const char* name = "t") {
    write_file(std::string(name) + ".dbf", numbered_table(60));
    handle = d4open(name);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(d4buffers_config(40, 10), 0);
    return d4ptr();
  }
  BufferDesc* desc(TableState* t, int16_t i) { return h4rec<BufferDesc>(t->buffers, i); }
  std::string at(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), kLength); }
  std::string record_text() { return at(d4ptr()->record); }
  int16_t handle = -1;
};

TEST_F(CacheTest, ConfigurationSetsUpBuffersInTheArena) {
  TableState* t = open_cached();
  EXPECT_EQ(t->buffer_mode, 2);
  EXPECT_EQ(t->records_to_buffer, 40);
  EXPECT_EQ(t->records_per_buffer, 10);
  EXPECT_EQ(t->bytes_per_buffer, 50);
  EXPECT_EQ(t->buffer_count, 4);
  EXPECT_EQ(t->dirty_head, -1);
  EXPECT_EQ(h4count(t->buffers), 4);
  for (int16_t i = 0; i < 4; i++) {
    BufferDesc* d = desc(t, i);
    EXPECT_EQ(d->first, -1);
    EXPECT_EQ(d->last, -1);
    EXPECT_EQ(d->dirty, 0);
    EXPECT_EQ(d->prev, -1);
    EXPECT_EQ(d->next, -1);
  }
  // The only table is borrowable: the mark lies below its memory.
  EXPECT_EQ(t->buffer_memory, g_arena.base);
  EXPECT_EQ(g_arena.free, 64512 - 200);
  EXPECT_EQ(g_arena.mark, 64512);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(CacheTest, ConfigurationLimits) {
  write_file("wide.dbf", dbf_file({{"TEXT", 'C', 0x00, 0x10}}, {}));  // record length 4097
  ASSERT_GE(d4open("wide"), 0);
  TableState* t = d4ptr();
  struct Case {
    int32_t to_buffer, per_buffer;
    int16_t result;
    int32_t per, count;
  } cases[] = {
      {12, 0, 0, 1, 12},    // at least one record per buffer
      {12, 100, 0, 12, 1},  // no more than records to buffer... but below 64 KB:
      {15, 15, 0, 15, 1},   // 15 x 4097 = 61,455 bytes
      {16, 16, 1, 15, 1},   // 16 records need 65,552 bytes: more than the arena has
      {0, 10, 0, 0, 0},     // no cache
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d4buffers_config(c.to_buffer, c.per_buffer), c.result) << c.to_buffer << "/" << c.per_buffer;
    t = d4ptr();
    EXPECT_EQ(t->records_per_buffer, c.result == 1 ? 15 : c.per) << c.to_buffer << "/" << c.per_buffer;
    EXPECT_EQ(t->buffer_count, c.result == 1 ? 0 : c.count) << c.to_buffer << "/" << c.per_buffer;
    EXPECT_EQ(t->buffer_mode, c.count > 0 && c.result == 0 ? 2 : 0) << c.to_buffer << "/" << c.per_buffer;
    EXPECT_LE(int64_t{t->buffer_count} * t->bytes_per_buffer, int64_t{t->records_to_buffer} * 4097);
    EXPECT_LT(t->bytes_per_buffer, 65536);
  }
  EXPECT_EQ(g_arena.free, 64512);  // the cache turned off gives its memory back
  u4reset_all();
  EXPECT_EQ(d4buffers_config(10, 10), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{240}));
}

TEST_F(CacheTest, UnderTheWholeFileLockAReadLoadsTheWholeGroup) {
  TableState* t = open_cached();
  ASSERT_EQ(d4lock(-1, 1), 0);
  struct Case {
    int32_t record;
    int16_t buffer;
    int32_t first, last;
  } cases[] = {{5, 0, 1, 9},    {1, 0, 1, 9},    {9, 0, 1, 9},    {10, 1, 10, 19}, {19, 1, 10, 19},
               {25, 2, 20, 29}, {38, 3, 30, 39}, {45, 0, 40, 49}, {52, 1, 50, 59}};
  for (const Case& c : cases) {
    FaultSys faults;
    ASSERT_EQ(d4go(c.record), 0) << c.record;
    char want[8];
    std::snprintf(want, sizeof want, " %04d", c.record);
    EXPECT_EQ(record_text(), want);
    t = d4ptr();
    EXPECT_EQ(desc(t, c.buffer)->first, c.first) << c.record;
    EXPECT_EQ(desc(t, c.buffer)->last, c.last) << c.record;
    auto reads = faults.entries(FaultSys::Op::read);
    bool loaded = c.record != 1 && c.record != 9 && c.record != 19;  // already held
    ASSERT_EQ(reads.size(), loaded ? 1u : 0u) << c.record;
    if (loaded) {
      EXPECT_EQ(reads[0].offset, offset_of(c.first)) << c.record;
      EXPECT_EQ(reads[0].length, (c.last - c.first + 1) * kLength) << c.record;
    }
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(CacheTest, WithoutTheWholeFileLockAReadLoadsOneRecord) {
  TableState* t = open_cached();
  d4lock_mode(0);  // record locks would write back and empty the cache on every move
  FaultSys faults;
  ASSERT_EQ(d4go(15), 0);
  ASSERT_EQ(d4go(15), 0);
  ASSERT_EQ(d4go(16), 0);
  EXPECT_EQ(record_text(), " 0016");
  auto reads = faults.entries(FaultSys::Op::read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].offset, offset_of(15));
  EXPECT_EQ(reads[0].length, kLength);
  EXPECT_EQ(reads[1].offset, offset_of(16));
  EXPECT_EQ(reads[1].length, kLength);
  t = d4ptr();
  EXPECT_EQ(desc(t, 1)->first, 16);
  EXPECT_EQ(desc(t, 1)->last, 16);
}

TEST_F(CacheTest, ReadFailures) {
  TableState* t = open_cached();
  ASSERT_EQ(d4lock(-1, 1), 0);
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::read, 1);
    EXPECT_EQ(d4go(5), -1);
    EXPECT_EQ(desc(d4ptr(), 0)->first, -1);
  }
  // The file ends in group 6: records 60.. exist only up to 60.
  EXPECT_EQ(d4go(61), -1);
  t = d4ptr();
  EXPECT_EQ(desc(t, 2)->first, 60);
  EXPECT_EQ(desc(t, 2)->last, 60);
  EXPECT_EQ(d4go(60), 0);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{140, {}}, {140, {"T.DBF", "Record: ", "61"}}}));
}

TEST_F(CacheTest, AFlushWritesTheRunInOneWrite) {
  TableState* t = open_cached();
  ASSERT_EQ(d4lock(-1, 1), 0);
  uint8_t* p = d4buffer_write(t, 12);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "*ABCD", 5);
  p = d4buffer_write(t, 17);
  std::memcpy(p, "*WXYZ", 5);
  EXPECT_EQ(t->dirty_head, 1);
  EXPECT_EQ(desc(t, 1)->dirty, 1);
  {
    FaultSys faults;
    ASSERT_EQ(d4flush_buffer(t, 1), 0);
    auto writes = faults.entries(FaultSys::Op::write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, offset_of(10));
    EXPECT_EQ(writes[0].length, 10 * kLength);
    EXPECT_EQ(faults.calls(FaultSys::Op::read), 0);
  }
  EXPECT_EQ(t->dirty_head, -1);
  EXPECT_EQ(desc(t, 1)->dirty, 0);
  EXPECT_EQ(desc(t, 1)->first, 10);  // a flush keeps the contents
  std::string file = read_file("t.dbf");
  EXPECT_EQ(file.substr(offset_of(12), 5), "*ABCD");
  EXPECT_EQ(file.substr(offset_of(17), 5), "*WXYZ");
  EXPECT_EQ(file.substr(offset_of(13), 5), " 0013");
  EXPECT_EQ(file.size(), static_cast<size_t>(offset_of(61) + 1));
  EXPECT_EQ(d4flush_buffer(t, 1), 0);  // clean: nothing to write
  EXPECT_EQ(d4flush_buffer(t, -1), -1);
}

TEST_F(CacheTest, WithoutTheWholeFileLockAClaimReadsNothing) {
  TableState* t = open_cached();
  FaultSys faults;
  uint8_t* p = d4buffer_write(t, 33);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "*3333", 5);
  EXPECT_EQ(desc(t, 3)->first, 33);
  EXPECT_EQ(desc(t, 3)->last, 33);
  ASSERT_EQ(d4flush(handle), 0);
  EXPECT_EQ(faults.calls(FaultSys::Op::read), 0);
  auto writes = faults.entries(FaultSys::Op::write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, offset_of(33));
  EXPECT_EQ(writes[0].length, kLength);
  EXPECT_EQ(desc(t, 3)->first, -1);  // d4flush empties every buffer
  EXPECT_EQ(read_file("t.dbf").substr(offset_of(33), 5), "*3333");
}

TEST_F(CacheTest, WriteBuffersFollowsTheDirtyChain) {
  TableState* t = open_cached();
  for (int32_t r : {3, 14, 25, 36}) std::memcpy(d4buffer_write(t, r), "*DIRT", 5);
  d4buffer_write(t, 14);  // already dirty: stays once on the chain
  int links = 0;
  for (int16_t h = h4last(&t->buffers, t->dirty_head); h >= 0; h = desc(t, h)->prev) links++;
  EXPECT_EQ(links, 4);
  FaultSys faults;
  ASSERT_EQ(d4write_buffers(-1), 0);
  EXPECT_EQ(faults.calls(FaultSys::Op::write), 4);
  EXPECT_EQ(t->dirty_head, -1);
  for (int16_t i = 0; i < 4; i++) {
    EXPECT_EQ(desc(t, i)->dirty, 0);
    EXPECT_GE(desc(t, i)->first, 3);  // contents kept
  }
  std::string file = read_file("t.dbf");
  for (int32_t r : {3, 14, 25, 36}) EXPECT_EQ(file.substr(offset_of(r), 5), "*DIRT") << r;
}

TEST_F(CacheTest, FlushFailures) {
  TableState* t = open_cached();
  std::memcpy(d4buffer_write(t, 7), "*SEEK", 5);
  std::memcpy(d4buffer_write(t, 18), "*WRIT", 5);
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::seek, 1);
    EXPECT_EQ(d4flush_buffer(t, 0), -1);
    faults.fail_nth(FaultSys::Op::write, 1);
    EXPECT_EQ(d4flush_buffer(t, 1), -1);
  }
  EXPECT_EQ(rec.reports,
            (std::vector<Report>{{150, {"T.DBF"}}, {160, {}}, {160, {"Flushing Buffer of File:", "T.DBF"}}}));
  // Both buffers are clean and off the chain; their records were not written.
  EXPECT_EQ(t->dirty_head, -1);
  EXPECT_EQ(desc(t, 0)->dirty, 0);
  EXPECT_EQ(desc(t, 1)->dirty, 0);
  EXPECT_EQ(read_file("t.dbf").substr(offset_of(7), 5), " 0007");
}

TEST_F(CacheTest, LendingSuspendsAndResumingReactivates) {
  write_file("plain.dbf", numbered_table(5));
  int16_t plain = d4open("plain");
  TableState* t = open_cached();
  ASSERT_EQ(d4lock(-1, 1), 0);
  ASSERT_EQ(d4go(12), 0);
  std::memcpy(d4buffer_write(t, 13), "*LENT", 5);

  EXPECT_EQ(d4lend_buffers(1), plain);  // the oldest borrowable table is handled last
  t = d4ptr();
  EXPECT_EQ(t->buffer_mode, 1);
  EXPECT_EQ(d3table(plain)->buffer_mode, 0);
  EXPECT_EQ(desc(t, 1)->first, -1);  // flushed and emptied
  EXPECT_EQ(read_file("t.dbf").substr(offset_of(13), 5), "*LENT");
  {
    // Suspended: records come straight from the file.
    FaultSys faults;
    ASSERT_EQ(d4go(14), 0);
    auto reads = faults.entries(FaultSys::Op::read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, kLength);
    EXPECT_EQ(desc(t, 1)->first, -1);
  }
  d4resume_buffers();
  EXPECT_EQ(t->buffer_mode, 2);
  EXPECT_EQ(d3table(plain)->buffer_mode, 0);
  ASSERT_EQ(d4go(14), 0);
  EXPECT_EQ(desc(t, 1)->first, 10);
  EXPECT_EQ(d4lend_buffers(0), plain);  // flushes, keeps the mode
  EXPECT_EQ(t->buffer_mode, 2);
  EXPECT_EQ(desc(t, 1)->first, -1);
  // The newest table not borrowable: nothing is lent.
  t->borrowable = 0;
  EXPECT_EQ(d4lend_buffers(1), -2);
  EXPECT_EQ(t->buffer_mode, 2);
}

TEST_F(CacheTest, LendingWithNoTables) {
  EXPECT_EQ(d4lend_buffers(1), -2);
  EXPECT_EQ(d4write_buffers(-1), 0);
  EXPECT_EQ(d4flush_all(), 0);
  EXPECT_EQ(d4flush(0), -1);
}

TEST_F(CacheTest, SetupPutsNonBorrowableTablesBelowTheMark) {
  write_file("keep.dbf", numbered_table(5));
  ASSERT_GE(d4open("keep"), 0);
  ASSERT_EQ(d4buffers_config(20, 10), 0);  // 100 bytes
  d4ptr()->borrowable = 0;
  int16_t keep = g_engine.current;
  open_cached("lend");  // 200 bytes, borrowable
  ASSERT_EQ(m4init(64512, 0, 65536), 64512);
  EXPECT_EQ(d3table(keep)->buffer_memory, g_arena.base);
  EXPECT_EQ(d4ptr()->buffer_memory, g_arena.base + 100);
  EXPECT_EQ(g_arena.mark, 64512 - 100);
  EXPECT_EQ(g_arena.free, 64512 - 300);
  // The sort's way of borrowing: everything above the mark, then given back.
  ArenaState saved;
  m4save(&saved);
  m4release();
  EXPECT_EQ(m4alloc(64412, 1), g_arena.base + 100);
  m4restore(&saved);
  EXPECT_EQ(g_arena.free, 64512 - 300);
}

TEST_F(CacheTest, ArenaReplacedWritesPendingBuffersAndReassignsMemory) {
  TableState* t = open_cached();
  std::memcpy(d4buffer_write(t, 44), "*GONE", 5);
  EXPECT_EQ(m4init(0, 0, 0), 0);
  t = d4ptr();
  EXPECT_EQ(read_file("t.dbf").substr(offset_of(44), 5), "*GONE");
  EXPECT_EQ(t->buffer_mode, 0);  // no arena: the table works unbuffered
  EXPECT_EQ(t->buffer_count, 0);
  d4lock_mode(0);
  ASSERT_EQ(d4go(44), 0);
  EXPECT_EQ(record_text(), "*GONE");
  EXPECT_EQ(d4buffers_config(40, 10), 1);  // still no arena
  ASSERT_EQ(m4init(64512, 0, 65536), 64512);
  EXPECT_EQ(d4buffers_config(40, 10), 0);
  t = d4ptr();
  std::memcpy(d4buffer_write(t, 45), "*KEPT", 5);
  // A failed write-back keeps the arena.
  uint8_t* base = g_arena.base;
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::write, 1);
    EXPECT_EQ(m4init(1000, 0, 65536), -1);
  }
  EXPECT_EQ(g_arena.base, base);
  EXPECT_EQ(g_arena.size, 64512);
}

TEST_F(CacheTest, ConfigurationWhoseArenaLayoutFailsLeavesTheTableUnbuffered) {
  // An older table with a pending change that cannot be written: laying the arena out
  // again fails, and the table being configured must not be left with an active cache
  // that has no memory.
  write_file("older.dbf", numbered_table(5));
  ASSERT_GE(d4open("older"), 0);
  d4ptr()->changed = 1;
  write_file("t.dbf", numbered_table(60));
  handle = d4open("t");
  ASSERT_GE(handle, 0);
  {
    FaultSys faults;
    faults.fail_nth(FaultSys::Op::write, 1);
    EXPECT_EQ(d4buffers_config(40, 10), -1);
  }
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{160}));
  TableState* t = d4ptr();
  EXPECT_EQ(t->buffer_mode, 0);
  EXPECT_EQ(t->buffer_count, 0);
  d4lock_mode(0);
  ASSERT_EQ(d4go(12), 0);
  EXPECT_EQ(record_text(), " 0012");
  // A later configuration works as usual.
  EXPECT_EQ(d4buffers_config(40, 10), 0);
  ASSERT_EQ(d4go(13), 0);
  EXPECT_EQ(record_text(), " 0013");
}

}  // namespace
