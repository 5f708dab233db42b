// Numeric keys of a build: every stored double is exactly the value of its field text
// (or of the computed number's key text), over many texts of every shape a field holds.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "index_test_fixture.h"

namespace {

// Field texts of the given width, as a table holds them (right-aligned, the point in
// the field's place): signs, blanks, a bare point, leading zeros, and more
// significant digits than a double holds.
std::vector<std::string> number_texts(int width, int decimals, unsigned seed, int count) {
  std::mt19937 gen(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    std::string t;
    switch (gen() % 5) {
      case 0:
        t = "";  // blank
        break;
      case 1: {  // a value of the field's form
        double v = static_cast<double>(static_cast<int64_t>(gen() % 2000000000ull) - 400000000) / 1000.0;
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
        t = b;
        break;
      }
      case 2:  // as many digits as fit, possibly negative
        for (int k = 0; k < width - 1; k++) t += static_cast<char>('0' + gen() % 10);
        if (decimals > 0) t[static_cast<size_t>(width - 2 - decimals)] = '.';
        if (gen() % 2) t = "-" + t.substr(1);
        break;
      case 3:  // below 1, with a bare point
        if (decimals == 0) {
          t = std::to_string(gen() % 10);
        } else {
          t = gen() % 2 ? "-." : ".";
          for (int k = 0; k < decimals; k++) t += static_cast<char>('0' + gen() % 10);
        }
        break;
      default: {
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", decimals, static_cast<double>(gen() % 1000));
        t = b;
        break;
      }
    }
    if (static_cast<int>(t.size()) > width) t = t.substr(t.size() - static_cast<size_t>(width));
    out.push_back(std::string(static_cast<size_t>(width) - t.size(), ' ') + t);
  }
  return out;
}

// The value the field text stands for, as the standard conversion reads it.
double value_of(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  return t.empty() || t == "-" ? 0.0 : std::strtod(t.c_str(), nullptr);
}

}  // namespace

TEST_F(IndexTest, NumericKeysHoldTheValueOfTheirText) {
  struct Case {
    int width, decimals;
    const char* expression;
  } cases[] = {{10, 2, "AMOUNT"}, {20, 4, "AMOUNT"}, {19, 0, "AMOUNT"},  {12, 3, "AMOUNT"},
               {15, 0, "AMOUNT"}, {16, 5, "AMOUNT"}, {10, 2, "AMOUNT*1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " " + std::to_string(c.width) + "," + std::to_string(c.decimals));
    u4reset_all();
    std::vector<std::string> texts = number_texts(c.width, c.decimals, 77u + static_cast<unsigned>(c.width), 3000);
    write_table("N.DBF", {{"AMOUNT", 'N', c.width, c.decimals}}, texts);
    open("n");
    ASSERT_GE(i4create("n", c.expression, 0, 0, nullptr), 0);
    std::vector<ixtest::LeafKey> keys = index_file("N.NDX").keys();
    ASSERT_EQ(keys.size(), texts.size());
    for (const ixtest::LeafKey& k : keys) {
      const std::string& text = texts[static_cast<size_t>(k.record - 1)];
      double want = value_of(text);
      if (std::string(c.expression) == "AMOUNT*1") {
        // A computed number's key holds two decimal places.
        char b[64];
        std::snprintf(b, sizeof b, "%.2f", want);
        want = std::strtod(b, nullptr);
      }
      ASSERT_EQ(ixtest::as_double(k.key), want) << "record " << k.record << " text [" << text << "]";
    }
  }
}
