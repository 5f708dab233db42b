// Date pictures: laying dates into display pictures and reading them back.
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "engine_test.h"

namespace {

class PictureTest : public EngineTest {};

TEST_F(PictureTest, FormatLaysTheDateIntoThePicture) {
  const struct {
    const char* date;
    const char* picture;
    const char* expected;
  } cases[] = {
      {"19881231", "MM/DD/YY", "12/31/88"},
      {"19881231", "CCYY-MM-DD", "1988-12-31"},
      {"19881231", "MMM DD, CCYY", "Dec 31, 1988"},
      {"19880105", "MMMMMMMMM DD", "January   05"},
      {"19880905", "MMMMMMMMM", "September"},
      {"19880305", "MMMMMMMMMMMM.", "March       ."},  // the M letters past nine become blanks
      {"19880305", "MMMM", "Marc"},
      {"19880305", "DD.MM.CCYY (Date)", "05.03.1988 (Date)"},  // other characters stay
      {"19880305", "M/D/Y", "0/0/8"},                          // one position of each kind
      {"19880305", "", ""},
      {"        ", "MMM DD, CCYY", "      ,     "},
      {"        ", "MM/DD/YY", "  /  /  "},
      {"19881531", "MMM", "Dec"},  // months above 12 are cut to 12
      {"1988-531", "MMM", "Jan"},  // negative months are raised to 1
      {"19880031", "MMM", "   "},  // month 0 is the blank name
  };
  for (const auto& c : cases) EXPECT_STREQ(c4dt_format(c.date, c.picture), c.expected) << c.date << " in " << c.picture;
  EXPECT_EQ(c4dt_format("19881231", "MM"), g_convert.buffer);
}

TEST_F(PictureTest, FormatCutsLongPicturesToTheBuffer) {
  std::string picture(300, 'x');
  picture.replace(0, 8, "CCYYMMDD");
  picture.replace(200, 3, "MMM");
  const char* out = c4dt_format("19881231", picture.c_str());
  EXPECT_EQ(std::strlen(out), 129u);
  EXPECT_EQ(std::string(out, 10), "19881231xx");
  // Output of the following calls still ends inside the buffer.
  EXPECT_EQ(c4ntoa(1, 5, 0), g_convert.buffer);
  EXPECT_EQ(g_convert.buffer[C4BUFFER_SIZE], 0);
}

TEST_F(PictureTest, UnformatReadsTheDateOutOfTheText) {
  const struct {
    const char* text;
    const char* picture;
    const char* expected;
  } cases[] = {
      {"12/31/88", "MM/DD/YY", "19881231"},
      {"1988-12-31", "CCYY-MM-DD", "19881231"},
      {"dec 31 1988", "MMM DD CCYY", "19881231"},
      {"DECEMBER 31 1988", "MMMMMMMM DD CCYY", "19881231"},
      {"ju  31 1988", "MMM DD CCYY", "19880631"},  // the first name that matches
      {"xyz 31 1988", "MMM DD CCYY", "19880031"},  // no name matches: month 00
      {"    31 1988", "MMM DD CCYY", "19880031"},  // a blank month names no month
      {"  /  /  ", "MM/DD/YY", "        "},        // blank date
      {"", "MM/DD/YY", "        "},
      {"12/3", "MM/DD/YY", "19001230"},  // missing positions count as blanks
      {"1/2/3", "M/D/Y", "19301020"},    // the missing second digit becomes 0
      {"88", "YY", "19880101"},          // absent letters take their defaults
      {"12", "MM", "19011201"},
      {"1988", "CCYY", "19880101"},
      {"4", "D", "19010140"},
      {"31122088", "DDMMYYYY", "19201231"},  // further letters of a kind are dropped
  };
  for (const auto& c : cases)
    EXPECT_STREQ(c4dt_unformat(c.text, c.picture), c.expected) << c.text << " as " << c.picture;
}

TEST_F(PictureTest, UnformattedTextsBecomeDates) {
  double day = 0;
  EXPECT_EQ(c4julian(c4dt_unformat("12/31/88", "MM/DD/YY"), &day), 0);
  EXPECT_EQ(day, 2447527);
  EXPECT_EQ(c4julian(c4dt_unformat("foo 31 1988", "MMM DD CCYY"), &day), -1);
  EXPECT_EQ(c4julian(c4dt_unformat("  /  /  ", "MM/DD/YY"), &day), -2);
}

}  // namespace
