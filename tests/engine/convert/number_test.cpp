// Number conversions: text to double and integer, integers and doubles to fixed-width
// text, and the bounds of the shared conversion buffer.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "engine_test.h"

namespace {

// The tests feed fixed or generated inputs to one conversion function at a time and compare the
// results exactly. c4atod and c4atoi turn text into numbers, c4ltoa and c4ntoa turn numbers into
// text of a given width. c4atod answers with a pointer to g_convert.number and c4ntoa with a
// pointer to g_convert.buffer, so a result has to be checked before the next call of the same
// function. c4ltoa fills memory of the caller instead, which is preset with marker bytes.
class NumberTest : public EngineTest {};

const double kInf = std::numeric_limits<double>::infinity();

// Reading stops at the first character that does not fit, and an exponent without digits is
// dropped: 1.5E+x gives 1.5, 12abc gives 12. D serves as E. Text without a usable number gives 0,
// overflow gives infinity and underflow 0.
TEST_F(NumberTest, AtodReadsDecimalText) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},           {"        ", 0}, {"  -12.50", -12.5}, {"********", 0},
      {"1.5E3", 1500},   {"1.5D3", 1500}, {"1.5d3", 1500},     {"1.5e+3", 1500},
      {"15E-1", 1.5},    {"+7", 7},       {".5", 0.5},         {"5.", 5},
      {"1.5E", 1.5},     {"1.5E+x", 1.5}, {"12abc", 12},       {"-", 0},
      {".", 0},          {".E5", 0},      {"0x10", 0},         {"inf", 0},
      {"nan", 0},        {" \t\n12", 12}, {"1 2", 1},          {"1e400", kInf},
      {"-1e400", -kInf}, {"1e-400", 0},   {"0.1", 0.1},        {"123456789.125", 123456789.125},
  };
  for (const auto& c : cases) {
    const double* result = c4atod(c.text, static_cast<int16_t>(std::strlen(c.text)));
    EXPECT_EQ(result, &g_convert.number);
    EXPECT_EQ(*result, c.value) << '"' << c.text << '"';
  }
}

TEST_F(NumberTest, AtodReadsNoMoreThanItIsGiven) {
  // Exactly the given bytes, not terminated: anything read beyond them would show.
  const uint8_t digits[] = {'1', '2', '3'};
  EXPECT_EQ(*c4atod(digits, 3), 123);
  EXPECT_EQ(*c4atod(digits, 2), 12);
  EXPECT_EQ(*c4atod(digits, 0), 0);
  EXPECT_EQ(*c4atod(digits, -5), 0);
  // The literal is split because \0 followed by 34 would be read as the single octal escape \034.
  // Length 5 covers the zero byte and both digits behind it.
  EXPECT_EQ(*c4atod("12\0"
                    "34",
                    5),
            12);  // a zero byte ends the text

  const std::string sixty(60, '1');
  double expected = 0;
  // Only the first 49 digits count; taking all 60 would give a value about 10^11 times larger.
  std::from_chars(sixty.data(), sixty.data() + 49, expected);
  EXPECT_EQ(*c4atod(sixty.c_str(), 60), expected);
  EXPECT_EQ(*c4atod(sixty.c_str(), 32767), expected);
}

// The length cuts the text before the value is limited: -99999 with length 5 is read as -9999,
// while -999999 with length 7 is read whole and raised to -32768. A negative length reads nothing.
TEST_F(NumberTest, AtoiReadsLeadingDigits) {
  const struct {
    const char* text;
    int16_t length;
    int16_t value;
  } cases[] = {
      {" 7", 2, 7},          {"7/", 2, 7},         {"/7", 2, 0},           {"-12", 3, -12},     {"+12", 3, 12},
      {"1988", 2, 19},       {"", 0, 0},           {"12", -1, 0},          {"32767", 5, 32767}, {"99999", 5, 32767},
      {"-32768", 6, -32768}, {"-99999", 5, -9999}, {"-999999", 7, -32768}, {"\t 42", 4, 42},
  };
  for (const auto& c : cases) EXPECT_EQ(c4atoi(c.text, c.length), c.value) << '"' << c.text << '"';

  std::string text(126, ' ');
  text += "78";
  EXPECT_EQ(c4atoi(text.c_str(), static_cast<int16_t>(text.size())), 7);  // 127 characters at most
  EXPECT_EQ(c4atoi(std::string(200, '9').c_str(), 200), 32767);
}

// A negative width asks for leading zeros, and such a field has no place for a sign, so -42 in -4
// gives stars although it has four positions.
TEST_F(NumberTest, LtoaWritesExactlyTheWidth) {
  const struct {
    int32_t value;
    int16_t width;
    const char* text;
  } cases[] = {
      {42, 5, "   42"},
      {42, -5, "00042"},
      {-42, 4, " -42"},
      {-42, -4, "****"},
      {12345, 4, "****"},
      {0, 4, "   0"},
      {0, -2, "00"},
      {5, 2, " 5"},
      {-5, 2, "-5"},
      {-5, 1, "*"},
      {7, 1, "7"},
      {10, 1, "*"},
      {1234, 4, "1234"},
      {-1234, 5, "-1234"},
      {1988, -4, "1988"},
      {10000, -4, "****"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 10, "**********"},
      {INT32_MAX, -10, "2147483647"},
      {3, 0, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    // c4ltoa writes no terminating zero, so the # filling shows where its output ended.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c4ltoa(c.value, out, c.width), out);
    const size_t n = std::strlen(c.text);
    EXPECT_EQ(std::string(out, n), c.text) << c.value << " in " << c.width;
    EXPECT_EQ(out[n], '#') << c.value << " in " << c.width << ": wrote past its width";
  }
  std::vector<char> wide(32768 + 1, '#');
  c4ltoa(-7, wide.data(), -32768);
  EXPECT_EQ(std::string(wide.data(), 3), "***");
  EXPECT_EQ(wide[32768], '#');
  c4ltoa(-7, wide.data(), 32767);
  EXPECT_EQ(std::string(wide.data() + 32765, 2), "-7");
}

// Rounding works on the magnitude and comes before the check of the width: 99.5 in 2 becomes 100
// and gives stars, -9.5 in 3 gives -10. Ties go away from zero, but 2.675 is stored slightly below
// its decimal form and gives 2.67. Decimals are cut to what the width leaves after the point, so
// 0.25 with width 3 and 5 decimals gives .25.
TEST_F(NumberTest, NtoaFixedWidthTexts) {
  const struct {
    double value;
    int16_t width, decimals;
    const char* text;
  } cases[] = {
      {123.456, 10, 2, "    123.46"},
      {-123.456, 10, 2, "   -123.46"},
      {0.5, 5, 2, " 0.50"},
      {-0.5, 5, 2, "-0.50"},
      {-0.5, 4, 2, "-.50"},
      {5, 10, 0, "         5"},
      {0, 3, 0, "  0"},
      {0.001, 8, 4, "  0.0010"},
      {12345, 4, 0, "****"},
      {-1234, 4, 0, "****"},
      {3.14159, 6, 2, "  3.14"},
      {-5, 3, 0, " -5"},
      {3.14159, -6, 2, "  3.14"},
      {0.125, 4, 2, "0.13"},
      {-0.125, 5, 2, "-0.13"},
      {2.5, 1, 0, "3"},
      {2.675, 5, 2, " 2.67"},
      {9.9951, 6, 2, " 10.00"},
      {99.5, 2, 0, "**"},
      {99.4, 2, 0, "99"},
      {-9.5, 3, 0, "-10"},
      {-99.5, 3, 0, "***"},
      {0.04, 4, 1, " 0.0"},
      {0.25, 3, 5, ".25"},
      {0.25, 2, 1, ".3"},
      {0.000049, 6, 4, "0.0000"},
      {0.00006, 6, 4, "0.0001"},
      {1234.5, 6, -3, "  1235"},
      {1e20, 25, 2, " 100000000000000000000.00"},
      {1.0 / 3, 20, 20, "   0.333333333333333"},
      {1e300, 10, 2, "**********"},
      {-1e300, 10, 0, "**********"},
      {kInf, 4, 0, "****"},
      {-kInf, 4, 0, "****"},
      {std::nan(""), 4, 1, "****"},
      {1e-300, 4, 1, " 0.0"},
      {7, 0, 2, ""},
  };
  for (const auto& c : cases) {
    const char* out = c4ntoa(c.value, c.width, c.decimals);
    EXPECT_EQ(out, g_convert.buffer);
    EXPECT_STREQ(out, c.text) << c.value << " in " << c.width << "," << c.decimals;
  }
  // The width is limited to 128: 127 blanks and the digit, or 126 blanks and -1.
  std::string wide(127, ' ');
  EXPECT_EQ(c4ntoa(1, 200, 0), wide + "1");
  EXPECT_EQ(c4ntoa(-1, -32768, 0), wide.substr(1) + "-1");
}

TEST_F(NumberTest, NtoaRoundsLikeExactDecimalExpansion) {
  // Away from exact halves, rounding half up agrees with the C library's fixed format.
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-17, 18);
  std::uniform_int_distribution<int> places(0, 15);
  int compared = 0;
  for (int k = 0; k < 20000; ++k) {
    const double x = mantissa(random) * std::pow(10.0, exponent(random));
    const int d = places(random);
    char exact[512];
    std::snprintf(exact, sizeof exact, "%.*f", d + 30, x);
    // tail points at the first digit that rounding drops. For 0.125 with two places it reads
    // 5000000000, where printf may round to 0.12 but c4ntoa gives 0.13.
    const char* tail = std::strchr(exact, '.') + 1 + d;
    if (std::strncmp(tail, "5000000000", 10) == 0) continue;  // a possible half: rounded up here
    char expected[512];
    std::snprintf(expected, sizeof expected, "%40.*f", d, x);
    // Small negative values keep their sign when they round to zero, because %f prints -0.00 for
    // them.
    ASSERT_STREQ(c4ntoa(x, 40, static_cast<int16_t>(d)), expected) << x << " with " << d;
    ++compared;
  }
  EXPECT_GT(compared, 19000);
}

TEST_F(NumberTest, NtoaStaysInsideTheBufferForAnyWidth) {
  const double values[] = {0, -1, 0.5, -123.456, 1e127, -1e127, 1e200, kInf, std::nan("")};
  for (int width = -32768; width <= 32767; width += (width > -200 && width < 200) ? 1 : 997) {
    for (int16_t decimals : {-32768, -1, 0, 1, 2, 15, 16, 127, 32767}) {
      for (double v : values) {
        // A marker value: converting to text must leave the number of the last c4atod call alone.
        g_convert.number = 42.5;
        const char* out = c4ntoa(v, static_cast<int16_t>(width), decimals);
        const int w = std::min(std::abs(width), 128);
        ASSERT_EQ(std::strlen(out), static_cast<size_t>(w)) << v << " in " << width << "," << decimals;
        ASSERT_EQ(g_convert.buffer[C4BUFFER_SIZE], 0);
        ASSERT_EQ(g_convert.number, 42.5);
      }
    }
  }
}

}  // namespace
