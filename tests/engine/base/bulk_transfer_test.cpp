// Bulk transfers: file reads and writes in pieces of 65,520 bytes, memory copies,
// fills and unsigned comparisons of blocks larger than 64 KB.
#include <gtest/gtest.h>

#include <vector>

#include "engine_test.h"
#include "fault_sys.h"

namespace {

// Checks that large transfers are cut into the right pieces and still deliver the right bytes. The
// file tests write patterned data, let FaultSys log or disturb the calls underneath, and compare
// piece lengths, contents and the recorded reports. The memory tests surround or follow the target
// with known bytes, so that a copy or fill running too far shows up.
class BulkTest : public EngineTest {};

// The quotient term keeps the pattern from simply repeating every 256 bytes, so a misplaced piece
// is noticed: byte 0 is 0, while byte 65520, the first of the second piece, is 149.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// With results set it gives what each call returned, otherwise what each call asked for; the two
// differ on a short read.
std::vector<int64_t> lengths(const std::vector<FaultSys::Entry>& entries, bool results) {
  std::vector<int64_t> out;
  for (const auto& e : entries) out.push_back(results ? e.result : e.length);
  return out;
}

// A read that returns less than asked ends the loop. For 140000 bytes from a file of 70000, the
// second piece gets 4480 of 65520 and the remaining 8960 are never requested. When a full piece
// completes the request, as with 65520 of 65520, no further read follows.
TEST_F(BulkTest, ReadStopsAtTheEndOfTheFileAndCountsOnce) {
  struct Case {
    size_t file, asked;
    int32_t result;
    std::vector<int64_t> pieces, got;
  } cases[] = {
      {66000, 70000, 66000, {65520, 4480}, {65520, 480}},
      {70000, 140000, 70000, {65520, 65520}, {65520, 4480}},
      {65520, 65520, 65520, {65520}, {65520}},
      {200000, 131041, 131041, {65520, 65520, 1}, {65520, 65520, 1}},
      {10, 100, 10, {100}, {10}},
  };
  for (const Case& c : cases) {
    std::string bytes = pattern(c.file);
    write_file("data.bin", bytes);
    int16_t fd = u4open("data.bin", 0);
    ASSERT_GE(fd, 0);
    // The 16 spare bytes keep the check of buf[c.result] inside the buffer even when everything
    // asked for arrives.
    std::vector<uint8_t> buf(c.asked + 16, 0xEE);
    {
      FaultSys faults;
      EXPECT_EQ(u4read(fd, buf.data(), static_cast<int32_t>(c.asked)), c.result) << c.file << "/" << c.asked;
      EXPECT_EQ(lengths(faults.entries(FaultSys::Op::read), false), c.pieces) << c.file << "/" << c.asked;
      EXPECT_EQ(lengths(faults.entries(FaultSys::Op::read), true), c.got) << c.file << "/" << c.asked;
    }
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + c.result), bytes.substr(0, c.result));
    EXPECT_EQ(buf[c.result], 0xEE);
    u4close(fd);
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(BulkTest, ReadErrorReports140WithoutContext) {
  write_file("data.bin", pattern(100000));
  int16_t fd = u4open("data.bin", 0);
  std::vector<uint8_t> buf(100000);
  FaultSys faults;
  // 100000 bytes take two pieces, 65520 and 34480. The first succeeds, yet the call must return -1
  // and not the partial count.
  faults.fail_nth(FaultSys::Op::read, 2);
  EXPECT_EQ(u4read(fd, buf.data(), 100000), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{140, {}}}));
  u4close(fd);
}

TEST_F(BulkTest, WriteInPieces) {
  std::string bytes = pattern(140000);
  int16_t fd = u4open("out.bin", 1);
  ASSERT_GE(fd, 0);
  {
    FaultSys faults;
    EXPECT_EQ(u4write(fd, bytes.data(), 140000), 0);
    EXPECT_EQ(lengths(faults.entries(FaultSys::Op::write), false), (std::vector<int64_t>{65520, 65520, 8960}));
  }
  u4close(fd);
  EXPECT_EQ(read_file("out.bin"), bytes);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(BulkTest, ShortOrFailedWriteReports160) {
  std::string bytes = pattern(70000);
  // The value 100 cuts the second piece, 4480 bytes, down to 100; -1 stands for an outright
  // failure of the first write. Both must end in the same single report.
  for (int64_t shortened : {int64_t{100}, int64_t{-1}}) {
    rec.clear();
    int16_t fd = u4open("out.bin", 2);
    FaultSys faults;
    if (shortened >= 0)
      faults.short_nth(FaultSys::Op::write, 2, shortened);
    else
      faults.fail_nth(FaultSys::Op::write, 1);
    EXPECT_EQ(u4write(fd, bytes.data(), 70000), -1);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{160, {}}}));
    u4close(fd);
  }
}

TEST_F(BulkTest, CopyFillAndCompare) {
  std::string src = pattern(200000);
  // One guard byte on each side of the 200000; the copy starts at index 1, so source and
  // destination offsets differ.
  std::vector<uint8_t> dst(200002, 0xAA);
  u4copy(dst.data() + 1, src.data(), 200000);
  EXPECT_EQ(dst[0], 0xAA);
  EXPECT_EQ(dst[200001], 0xAA);
  EXPECT_EQ(std::string(dst.begin() + 1, dst.end() - 1), src);
  // 131072 is twice 65536, a count whose low 16 bits are all zero. The byte just after the fill
  // still holds src[131071], which the pattern makes 3 and not a space.
  u4fill(dst.data(), ' ', 131072);
  EXPECT_EQ(std::count(dst.begin(), dst.begin() + 131072, ' '), 131072);
  EXPECT_NE(dst[131072], ' ');
  // A length of zero must leave the target alone: the first byte stays the space from the fill,
  // neither 'x' nor src[0], which is 0.
  u4fill(dst.data(), 'x', 0);
  u4copy(dst.data(), src.data(), 0);
  EXPECT_EQ(dst[0], ' ');

  const uint8_t a[] = {1, 2, 0x80}, b[] = {1, 2, 0x7F};
  EXPECT_GT(u4compare(a, b, 3), 0);  // bytes compare unsigned
  EXPECT_LT(u4compare(b, a, 3), 0);
  // Two bytes stop short of the differing third one, and a length of zero compares equal whatever
  // the blocks hold.
  EXPECT_EQ(u4compare(a, b, 2), 0);
  EXPECT_EQ(u4compare(a, b, 0), 0);
}

}  // namespace
