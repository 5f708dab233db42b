// Buffered sequential reader and writer: 1 KB alignment of every file transfer,
// piece sizes, unbuffered pass-through, and the errors 140, 150 and 160.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test.h"
#include "fault_sys.h"
#include "index/index_internal.h"
#include "index/sort.h"

namespace {

using Op = FaultSys::Op;

// The i / 251 term keeps the bytes from repeating every 256. Two bytes 1024 apart have the same i
// * 7 in the low 8 bits but differ by 4 or 5 in i / 251, so data taken from the wrong kilobyte
// does not compare equal.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The reader and writer calls take no file handle after their init, so a test runs one stream at a
// time and a new init replaces the stream before it.
class SeqTest : public EngineTest {
 protected:
  // A failed open is reported with EXPECT and the negative handle is still returned, because
  // gtest's ASSERT macros need a function returning void.
  int16_t open_file(const std::string& name, const std::string& bytes) {
    write_file(name, bytes);
    int16_t f = u4open(name.c_str(), 0);
    EXPECT_GE(f, 0);
    return f;
  }
  // Reads pieces of `piece` bytes until the end; returns everything delivered.
  std::string read_all(uint16_t piece) {
    std::string out;
    std::vector<uint8_t> dest(piece);
    for (;;) {
      int32_t got = u4seq_read(dest.data(), piece);
      EXPECT_GE(got, 0);
      // A short piece does not end the loop, a 0 does. A negative result also leaves it, since
      // EXPECT_GE alone would let a failing reader loop forever.
      if (got <= 0) return out;
      out.append(reinterpret_cast<char*>(dest.data()), static_cast<size_t>(got));
    }
  }
  // As large as a uint16_t size can ask for, so no case can overrun it.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65535, 0xEE);
};

// Start 1090 rounds down to 1024, so init seeks there, fills the buffer and passes over 1090 -
// 1024 = 66 bytes.
TEST_F(SeqTest, ReaderStartsAtTheKilobyteBelowAndSkipsToTheStart) {
  const std::string data = pattern(20000);
  int16_t f = open_file("DATA", data);
  FaultSys faults;
  ASSERT_EQ(u4seq_read_init(f, buffer.data(), 8192, 1090), 0);
  std::vector<FaultSys::Entry> seeks = faults.entries(Op::seek), reads = faults.entries(Op::read);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].offset, 1024);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 1024);
  EXPECT_EQ(reads[0].length, 8192);
  uint8_t first[4];
  ASSERT_EQ(u4seq_read(first, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), data.substr(1090, 4));  // byte 66 of the buffer
  // Still the one read made by init: the 4 bytes came out of the buffer.
  EXPECT_EQ(faults.entries(Op::read).size(), 1u);
}

// Whatever the start and piece size, every read from the file is of the whole
// capacity at a multiple of 1024, and the bytes come out in file order from start.
TEST_F(SeqTest, ReaderPiecesAndAlignment) {
  // The capacity is the size rounded down to whole kilobytes: 9000 gives 8192, 1500 gives 1024.
  // Start 2047 leaves a single byte of the first kilobyte, so its first piece of 3 spans a refill;
  // pieces of 10000 need more than one buffer each.
  struct Case {
    uint16_t size;
    int32_t start;
    uint16_t piece;
    uint16_t capacity;
  } cases[] = {
      {8192, 1090, 37, 8192},   {63488, 0, 512, 63488}, {63488, 66, 1000, 63488}, {8192, 9000, 8192, 8192},
      {9000, 300, 10000, 8192}, {1024, 5, 1500, 1024},  {1500, 2047, 3, 1024},    {8192, 20000, 10, 8192},
  };
  const std::string data = pattern(150000);
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " start " + std::to_string(c.start) + " piece " +
                 std::to_string(c.piece));
    int16_t f = open_file("DATA", data);
    FaultSys faults;
    ASSERT_EQ(u4seq_read_init(f, buffer.data(), c.size, c.start), 0);
    EXPECT_EQ(read_all(c.piece), data.substr(static_cast<size_t>(c.start)));
    std::vector<FaultSys::Entry> reads = faults.entries(Op::read);
    ASSERT_FALSE(reads.empty());
    int64_t at = c.start / 1024 * 1024;
    for (const FaultSys::Entry& e : reads) {
      EXPECT_EQ(e.offset, at);
      EXPECT_EQ(e.length, c.capacity);
      // Advances by the bytes delivered, not by those asked for, because the read that reaches the
      // end of the file comes back short.
      at += e.result;
    }
    EXPECT_EQ(at, static_cast<int64_t>(data.size()));
    EXPECT_EQ(reads.back().result, 0);  // the end of the file is found by an empty read
    EXPECT_TRUE(rec.reports.empty());
    u4close(f);
  }
}

TEST_F(SeqTest, ReaderWithoutBufferPassesRequestsThrough) {
  const std::string data = pattern(3000);
  int16_t f = open_file("DATA", data);
  FaultSys faults;
  ASSERT_EQ(u4seq_read_init(f, nullptr, 0, 1090), 0);
  EXPECT_EQ(read_all(700), data.substr(1090));
  std::vector<FaultSys::Entry> reads = faults.entries(Op::read);
  ASSERT_EQ(reads.size(), 4u);  // 700, 700, 510 and the empty one
  for (size_t i = 0; i < reads.size(); i++) {
    // The third read delivers 510 bytes and stops at 3000, so the fourth starts there and not at
    // 1090 + 3 * 700 = 3190.
    EXPECT_EQ(reads[i].offset, std::min<int64_t>(1090 + static_cast<int64_t>(i) * 700, 3000));
    EXPECT_EQ(reads[i].length, 700);
  }
  EXPECT_EQ(faults.entries(Op::seek)[0].offset, 1090);

  // A buffer under 1 KB is used as it is, from the start offset itself.
  FaultSys again;
  ASSERT_EQ(u4seq_read_init(f, buffer.data(), 1000, 1090), 0);
  EXPECT_EQ(read_all(300), data.substr(1090));
  reads = again.entries(Op::read);
  // Of the 1910 bytes, six requests take 1800. The seventh finds 110 left and tries the file for
  // the rest, the eighth finds nothing and tries again.
  ASSERT_EQ(reads.size(), 4u);  // 1000, 910, and an empty read for each of the last two requests
  EXPECT_EQ(reads[0].offset, 1090);
  EXPECT_EQ(reads[0].length, 1000);
}

TEST_F(SeqTest, ReaderErrors) {
  struct Case {
    const char* what;
    Op op;
    int n;
    uint16_t size;
    bool at_init;
  } cases[] = {
      {"seek lands elsewhere", Op::seek, 1, 8192, true},    {"seek lands elsewhere, unbuffered", Op::seek, 1, 0, true},
      {"the skipping read fails", Op::read, 1, 8192, true}, {"a refill fails", Op::read, 2, 8192, false},
      {"an unbuffered read fails", Op::read, 1, 0, false},
  };
  const std::string data = pattern(30000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    int16_t f = open_file("DATA", data);
    // Set up after the file is opened, so that n counts the reader's own calls.
    FaultSys faults;
    faults.fail_nth(c.op, c.n);
    int16_t init = u4seq_read_init(f, buffer.data(), c.size, 100);
    if (c.at_init) {
      EXPECT_EQ(init, -1);
    } else {
      ASSERT_EQ(init, 0);
      // With 8192 bytes buffered from offset 0 and 100 of them skipped, 8092 remain. A request for
      // 9000 therefore needs the second read, and its failure makes the whole request -1 despite
      // the bytes at hand.
      std::vector<uint8_t> dest(9000);
      EXPECT_EQ(u4seq_read(dest.data(), 9000), -1);
    }
    EXPECT_EQ(rec.reports, (std::vector<Report>{{static_cast<int16_t>(c.op == Op::seek ? 150 : 140), {}}}));
    u4close(f);
  }
}

// The first write-out ends at a multiple of 1024; every later one is a whole capacity.
TEST_F(SeqTest, WriterBatchesEndOnKilobyteBoundaries) {
  // The first write-out holds the capacity less start % 1024, or less a full 1024 when the start
  // is already aligned. Start 1090 gives 8192 - 66 = 8126, start 0 gives 8192 - 1024 = 7168.
  struct Case {
    uint16_t size;
    int32_t start;
    uint16_t piece;
    int32_t total;
    std::vector<int64_t> lengths;  // of the write-outs, the last one by u4seq_flush
  } cases[] = {
      {63488, 512, 512, 200 * 512, {62976, 39424}},
      {63488, 512, 512, 62976, {62976}},
      {63488, 512, 512, 62976 + 63488 + 512, {62976, 63488, 512}},
      {8192, 512, 500, 20000, {7680, 8192, 4128}},
      {8192, 0, 512, 8192, {7168, 1024}},
      {9000, 1000, 100, 10000, {7192, 2808}},
      {8192, 1090, 333, 30000, {8126, 8192, 8192, 5490}},
      {8192, 4096, 8192, 16384, {7168, 8192, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " start " + std::to_string(c.start));
    int16_t f = u4open("OUT", 2);
    ASSERT_GE(f, 0);
    const std::string data = pattern(static_cast<size_t>(c.total));
    FaultSys faults;
    ASSERT_EQ(u4seq_write_init(f, buffer.data(), c.size, c.start), 0);
    for (int32_t at = 0; at < c.total; at += c.piece) {
      uint16_t n = static_cast<uint16_t>(std::min<int32_t>(c.piece, c.total - at));
      ASSERT_EQ(u4seq_write(data.data() + at, n), 0);
    }
    ASSERT_EQ(u4seq_flush(), 0);
    ASSERT_EQ(u4seq_flush(), 0);  // nothing left: no write
    std::vector<FaultSys::Entry> writes = faults.entries(Op::write);
    std::vector<int64_t> lengths;
    int64_t at = c.start;
    for (const FaultSys::Entry& e : writes) {
      lengths.push_back(e.length);
      EXPECT_EQ(e.offset, at);
      at += e.length;
    }
    EXPECT_EQ(lengths, c.lengths);
    // The last write-out is exempt, as the flush sends whatever is left. Writing the bound as i +
    // 1 keeps an empty list from wrapping the unsigned size.
    for (size_t i = 0; i + 1 < writes.size(); i++) EXPECT_EQ((writes[i].offset + writes[i].length) % 1024, 0);
    u4close(f);
    std::string file = read_file("OUT");
    // Comparing through to the end of the file also catches surplus bytes after the data; what
    // lies before the start is not checked.
    EXPECT_EQ(file.substr(static_cast<size_t>(c.start)), data);
    // The next case must not find this one's bytes, which could pass for its own or trail behind
    // them.
    u4remove("OUT");
  }
  EXPECT_TRUE(rec.reports.empty());
}

// 62976 is 63488 - 512, exactly the first batch. It goes out when byte 62977 arrives, which then
// waits alone for the flush.
TEST_F(SeqTest, WriterFirstWriteOutWaitsForTheNextByte) {
  int16_t f = u4open("OUT", 2);
  FaultSys faults;
  ASSERT_EQ(u4seq_write_init(f, buffer.data(), 63488, 512), 0);
  const std::string data = pattern(62977);
  ASSERT_EQ(u4seq_write(data.data(), 62976), 0);
  EXPECT_TRUE(faults.entries(Op::write).empty());  // the batch is full but kept
  ASSERT_EQ(u4seq_write(data.data() + 62976, 1), 0);
  ASSERT_EQ(faults.entries(Op::write).size(), 1u);
  EXPECT_EQ(faults.entries(Op::write)[0].length, 62976);
  ASSERT_EQ(u4seq_flush(), 0);
  EXPECT_EQ(faults.entries(Op::write).back().length, 1);
}

// Unlike the reader, the writer ignores a buffer of 1000 bytes: each request becomes its own
// write, and the flush adds none.
TEST_F(SeqTest, WriterWithoutBufferPassesRequestsThrough) {
  for (uint16_t size : {uint16_t{0}, uint16_t{1000}}) {  // under 1 KB: no buffer at all
    int16_t f = u4open("OUT", 2);
    FaultSys faults;
    ASSERT_EQ(u4seq_write_init(f, buffer.data(), size, 700), 0);
    const std::string data = pattern(1300);
    ASSERT_EQ(u4seq_write(data.data(), 600), 0);
    ASSERT_EQ(u4seq_write(data.data() + 600, 700), 0);
    ASSERT_EQ(u4seq_flush(), 0);
    std::vector<FaultSys::Entry> writes = faults.entries(Op::write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 700);
    EXPECT_EQ(writes[0].length, 600);
    EXPECT_EQ(writes[1].offset, 1300);
    EXPECT_EQ(writes[1].length, 700);
    u4close(f);
    EXPECT_EQ(read_file("OUT").substr(700), data);
    u4remove("OUT");
  }
}

// From start 512 the first batch is 8192 - 512 = 7680 bytes, so writing 9000 causes one write-out
// and leaves 1320 for the flush. That is why failing write 1 shows in u4seq_write and failing
// write 2 in u4seq_flush.
TEST_F(SeqTest, WriterErrors) {
  struct Case {
    const char* what;
    Op op;
    int n;
    int64_t bytes;  // -1: fails
    uint16_t size;
    int at;  // 0 init, 1 write, 2 flush
    int16_t number;
  } cases[] = {
      {"seek lands elsewhere", Op::seek, 1, -1, 8192, 0, 150},
      {"seek lands elsewhere, unbuffered", Op::seek, 1, -1, 0, 0, 150},
      {"a write-out fails", Op::write, 1, -1, 8192, 1, 160},
      {"a write-out is short", Op::write, 1, 1000, 8192, 1, 160},
      {"an unbuffered write fails", Op::write, 1, -1, 0, 1, 160},
      {"the flush fails", Op::write, 2, -1, 8192, 2, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    int16_t f = u4open("OUT", 2);
    FaultSys faults;
    // A short write of 1000 bytes must end like a failed one, with -1 and error 160.
    if (c.bytes < 0)
      faults.fail_nth(c.op, c.n);
    else
      faults.short_nth(c.op, c.n, c.bytes);
    const std::string data = pattern(9000);
    int16_t init = u4seq_write_init(f, buffer.data(), c.size, 512);
    if (c.at == 0) {
      EXPECT_EQ(init, -1);
    } else {
      ASSERT_EQ(init, 0);
      int16_t w = u4seq_write(data.data(), 9000);
      if (c.at == 1) {
        EXPECT_EQ(w, -1);
      } else {
        ASSERT_EQ(w, 0);
        EXPECT_EQ(u4seq_flush(), -1);
      }
    }
    // Exactly one report without texts, so a failure is not announced again on its way up.
    EXPECT_EQ(rec.reports, (std::vector<Report>{{c.number, {}}}));
    u4close(f);
  }
}

}  // namespace
