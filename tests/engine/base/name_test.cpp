// File name completion and name characters.
#include <gtest/gtest.h>

#include <string>

#include "base/base.h"

namespace {

// Checks the case and extension rules of u4name_ext and the character set of u4name_char. The
// helper copies the output buffer into a string, so EXPECT_EQ compares text and not pointers.
std::string complete(const std::string& name, const char* ext) {
  char out[U4NAME_MAX + 16];
  u4name_ext(out, name.c_str(), ext);
  return out;
}

// A trailing dot counts as an extension already given, so "cust." gets none; a dot in the
// directory part, as in "data.x/cust", does not count.
TEST(NameExt, Cases) {
  struct Case {
    const char* name;
    const char* ext;
    const char* want;
  } cases[] = {
      {"cust", ".DBF", "CUST.DBF"},
      {"data.x\\cust", ".DBF", "DATA.X\\CUST.DBF"},
      {"data.x/cust", ".DBF", "DATA.X/CUST.DBF"},
      {"cust.", ".DBF", "CUST."},
      {"cust.dbf", ".NDX", "CUST.DBF"},
      {"cust  ", ".NDX", "CUST.NDX"},
      {"   ", ".DBF", ".DBF"},
      {"idx", "NDX", "IDX.NDX"},
      {"../sample/Cust", ".DBF", "../SAMPLE/CUST.DBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.name, c.ext), c.want) << c.name;
}

TEST(NameExt, LongNameIsCutTo64BeforeTheExtension) {
  std::string name(70, 'a');
  EXPECT_EQ(complete(name, ".DBF"), std::string(64, 'A') + ".DBF");
}

TEST(NameChar, Classes) {
  for (int c = 0; c < 256; c++) {
    // The forward slash is not in this set, though u4name_ext lets it stand in a path.
    bool want = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
                c == '\\' || c == '_';
    EXPECT_EQ(u4name_char(static_cast<unsigned char>(c)), want ? 1 : 0) << c;
  }
}

}  // namespace
