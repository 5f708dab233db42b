// Binary values of the newer table dialects as text: integers, currency, doubles and
// date-times, on both sides of each boundary of their encodings.
#include <cstdint>
#include <string>

#include "convert/convert.h"
#include "engine_test.h"

namespace {

// Hands hand-built eight-byte values to the converters that turn binary field contents into text
// and compares the text exactly. Each test walks a table of cases: a helper lays out the bytes,
// raw passes them on, and the converter fills a local buffer. For date-times the return code is
// checked as well.
class BinaryTest : public EngineTest {};

// Shifting puts the lowest byte first whatever the host's byte order: 10000 (0x2710) becomes 10 27
// and six zero bytes.
std::string bytes64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string datetime(uint32_t day, uint32_t ms) {
  std::string s(8, '\0');
  for (int i = 0; i < 4; i++) {
    s[i] = static_cast<char>(day >> (8 * i));
    s[4 + i] = static_cast<char>(ms >> (8 * i));
  }
  return s;
}

const uint8_t* raw(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST_F(BinaryTest, IntegersAndCurrency) {
  char out[C4BINARY_TEXT];
  const struct {
    uint32_t value;
    const char* text;
  } integers[] = {{0, "0"}, {1, "1"}, {0xFFFFFFFF, "-1"}, {0x7FFFFFFF, "2147483647"}, {0x80000000, "-2147483648"}};
  for (const auto& c : integers) {
    // Widening the 32-bit value leaves bytes 4 to 7 zero, so 0xFFFFFFFF gives -1 only if the sign
    // comes from the low four bytes.
    const std::string b = bytes64(c.value);
    c4integer_text(raw(b), out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
  const struct {
    uint64_t value;
    const char* text;
  } currency[] = {{0, "0.0000"},
                  {1, "0.0001"},
                  {9999, "0.9999"},
                  {10000, "1.0000"},
                  {static_cast<uint64_t>(-1), "-0.0001"},
                  {static_cast<uint64_t>(-123456), "-12.3456"},
                  {0x7FFFFFFFFFFFFFFF, "922337203685477.5807"},
                  {0x8000000000000000, "-922337203685477.5808"}};
  for (const auto& c : currency) {
    const std::string b = bytes64(c.value);
    c4currency_text(raw(b), out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
}

TEST_F(BinaryTest, Doubles) {
  char out[C4BINARY_TEXT];
  const struct {
    uint64_t bits;
    const char* text;
  } cases[] = {{0x0000000000000000, "0"},
               {0x400A000000000000, "3.25"},
               {0xBFF0000000000000, "-1"},
               {0x3FB999999999999A, "0.1"},
               {0x7FEFFFFFFFFFFFFF, "1.7976931348623157e+308"},
               {0x0000000000000001, "5e-324"},
               {0x7FF0000000000000, "inf"},
               {0xFFF0000000000000, "-inf"},
               {0x7FF8000000000000, "nan"}};
  for (const auto& c : cases) {
    const std::string b = bytes64(c.bits);
    c4double_text(raw(b), out);
    // The text is the shortest that reads back as the same double, so 0x3FB999999999999A gives
    // 0.1.
    EXPECT_STREQ(out, c.text) << std::hex << c.bits;
  }
}

TEST_F(BinaryTest, DateTimesAtTheEdgesOfTheCalendarAndTheDay) {
  char out[C4BINARY_TEXT];
  const struct {
    std::string bytes;
    int16_t rc;
    const char* text;
  } cases[] = {
      {datetime(0, 0), 0, ""},
      {std::string(8, ' '), 0, ""},
      {datetime(2440588, 0), 1, "1970-01-01T00:00:00"},
      {datetime(2458976, 25689000), 1, "2020-05-06T07:08:09"},
      {datetime(2440588, 86399999), 1, "1970-01-01T23:59:59.999"},
      {datetime(2440588, 86400000), -1, ""},
      {datetime(1721426, 1), 1, "0001-01-01T00:00:00.001"},
      {datetime(1721425, 0), -1, ""},
      {datetime(5373484, 0), 1, "9999-12-31T00:00:00"},
      {datetime(5373485, 0), -1, ""},
      {datetime(0, 1), -1, ""},
      {datetime(0xFFFFFFFF, 0xFFFFFFFF), -1, ""},
  };
  for (const auto& c : cases) {
    // The code is 1 for a date-time, 0 for all zero bytes or all blanks, -1 for a refusal.
    // 25689000 ms is 7*3600 + 8*60 + 9 seconds, hence 07:08:09; 86400000 already belongs to the
    // next day.
    EXPECT_EQ(c4datetime_text(raw(c.bytes), out), c.rc) << c.text;
    // The cases share out, so a converter that returned 0 or -1 without storing an empty string
    // would leave the previous text here.
    EXPECT_STREQ(out, c.text);
  }
}

}  // namespace
