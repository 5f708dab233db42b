// Date conversions: date text to day numbers and back, the calendar steps, and day
// numbers beyond the calendar.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "convert/convert.h"
#include "engine_test.h"

namespace {

// Checks conversions between eight-character date text and day numbers held as doubles, along with
// the year, month and day arithmetic. One test walks the whole calendar in both directions; the
// others use tables of known values, refused texts and numbers outside the calendar. Blank text
// pairs with C4BLANK_DATE, and the date functions are expected to answer through return values
// without recording an error report.
class DateTest : public EngineTest {};

std::string dbf_text(double day) {
  // c3dt_dbf fills eight characters and adds no terminator, as the 8-byte buffers in other tests
  // require.
  char out[9] = {};
  EXPECT_EQ(c3dt_dbf(out, day), 0);
  return std::string(out, 8);
}

TEST_F(DateTest, EveryDateOfTheCalendarSurvivesTheRoundTrip) {
  // Entry 0 is a filler so that the month number can be used as the index.
  static const int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  char text[8];
  char back[8];
  double expected = 1721426;  // 0001-01-01
  int64_t failures = 0;
  for (int y = 1; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // A negative width pads with zeros, so year 1 becomes "0001"; the three calls together fill
    // exactly the eight bytes of text.
    c4ltoa(y, text, -4);
    for (int m = 1; m <= 12; ++m) {
      c4ltoa(m, text + 4, -2);
      const int days = kLength[m] + (m == 2 && leap ? 1 : 0);
      for (int d = 1; d <= days; ++d) {
        c4ltoa(d, text + 6, -2);
        double day = 0;
        // Consecutive dates must have consecutive day numbers, and come back unchanged.
        if (c4julian(text, &day) != 0 || day != expected || c3dt_dbf(back, day) != 0 ||
            std::memcmp(text, back, 8) != 0) {
          // The first five failures are printed and the rest just counted, so a systematic error
          // does not flood the output with millions of lines.
          if (++failures <= 5) ADD_FAILURE() << std::string(text, 8) << " -> " << day << " -> " << std::string(back, 8);
        }
        // Counted independently of the conversion, so one wrong date does not shift what is
        // expected of the following ones.
        expected += 1;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // The counter has already moved past the last date, hence the 1 taken off.
  EXPECT_EQ(expected - 1, 5373484);  // 9999-12-31
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(DateTest, DayNumbersOfKnownDates) {
  const struct {
    const char* text;
    double day;
  } cases[] = {
      {"00010101", 1721426}, {"19700101", 2440588}, {"19881231", 2447527}, {"20000229", 2451604},
      {"16000229", 2305507}, {"99991231", 5373484}, {"1988 1 5", 2447166},  // partly blank parts are read by their
                                                                            // digits
  };
  for (const auto& c : cases) {
    double day = -1;
    EXPECT_EQ(c4julian(c.text, &day), 0) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_TRUE(c4is_date(reinterpret_cast<const uint8_t*>(c.text))) << c.text;
  }
  EXPECT_EQ(dbf_text(2440588), "19700101");
  EXPECT_EQ(dbf_text(2451604), "20000229");
  EXPECT_EQ(dbf_text(1721426), "00010101");
  EXPECT_EQ(dbf_text(2440588.99), "19700101");  // a fraction is dropped
  EXPECT_EQ(dbf_text(C4BLANK_DATE), "        ");
}

TEST_F(DateTest, TextsThatAreNoDateAreRefusedWithoutAReport) {
  // c4julian only answers; its callers decide which error, if any, to report.
  const char* invalid[] = {"19000229", "21000229", "19890229", "19881301", "19880001", "19880100",
                           "19880431", "19881232", "-0011231", "1988AB01", "ABCDEFGH", "0000    "};
  for (const char* text : invalid) {
    // The value 42 is a marker: it must survive a refused text, which shows that the output is
    // written on success or for blank text but not on failure.
    double day = 42;
    EXPECT_EQ(c4julian(text, &day), -1) << text;
    EXPECT_EQ(day, 42) << text << ": the day number must stay unchanged";
    EXPECT_FALSE(c4is_date(reinterpret_cast<const uint8_t*>(text))) << text;
  }
  EXPECT_TRUE(rec.reports.empty());

  double day = 0;
  // Blank text has its own answer, -2, and does set the day number, unlike the refused texts
  // above; c4is_date still says no to it.
  EXPECT_EQ(c4julian("        ", &day), -2);
  EXPECT_EQ(day, C4BLANK_DATE);
  EXPECT_FALSE(c4is_date(reinterpret_cast<const uint8_t*>("        ")));
}

TEST_F(DateTest, FieldValuesReadInvalidDatesAsBlank) {
  const struct {
    const char* text;
    double day;
  } cases[] = {
      {"19700101", 2440588}, {"        ", C4BLANK_DATE}, {"19000229", C4BLANK_DATE}, {"XXXXXXXX", C4BLANK_DATE}};
  // The field reader gives blank and invalid text the same value, so its caller cannot tell them
  // apart.
  for (const auto& c : cases) EXPECT_EQ(c4julian_field(reinterpret_cast<const uint8_t*>(c.text)), c.day) << c.text;
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(DateTest, CalendarSteps) {
  const struct {
    int16_t year, month, day, result;
  } cases[] = {
      {1988, 1, 1, 1},   {1988, 12, 31, 366}, {1989, 12, 31, 365}, {2000, 3, 1, 61},   {1900, 3, 1, 60},
      {1988, 2, 29, 60}, {1989, 2, 29, -1},   {0, 2, 29, 60},      {-1, 1, 1, -1},     {1988, 0, 1, -1},
      {1988, 13, 1, -1}, {1988, 6, 0, -1},    {1988, 6, 31, -1},   {1988, 7, 31, 213},
  };
  // March 1 shows the leap rule: 31 + 29 + 1 = 61 in 2000, but 60 in 1900. Year 0 counts as a leap
  // year, and negative years are refused.
  for (const auto& c : cases)
    EXPECT_EQ(c3day_of_year(c.year, c.month, c.day), c.result) << c.year << "-" << c.month << "-" << c.day;

  EXPECT_EQ(c3days_before(1), 0);
  // The result counts the days before January 1 of the given year, so year 2 has the 365 days of
  // year 1 behind it.
  EXPECT_EQ(c3days_before(2), 365);
  EXPECT_EQ(c3days_before(1970), 2440588 - 1721425 - 1);
  // 32767 is the largest int16_t year; the day count needs a wider type.
  EXPECT_EQ(c3days_before(32767), 11967535);

  const struct {
    int16_t year, n, month, day, result;
  } back[] = {
      {1988, 1, 1, 1, 0},     {1988, 60, 2, 29, 0},  {1989, 60, 3, 1, 0},   {1988, 61, 3, 1, 0},
      {1988, 366, 12, 31, 0}, {1989, 366, 0, 0, -1}, {1988, 367, 0, 0, -1}, {1988, 59, 2, 28, 0},
  };
  for (const auto& c : back) {
    // The marker -7 shows that a refused day number, such as 366 in 1989, sets both outputs to 0
    // instead of leaving them alone.
    int16_t month = -7, day = -7;
    EXPECT_EQ(c3month_day(c.year, c.n, &month, &day), c.result) << c.year << " day " << c.n;
    EXPECT_EQ(month, c.month) << c.year << " day " << c.n;
    EXPECT_EQ(day, c.day) << c.year << " day " << c.n;
  }
}

TEST_F(DateTest, DayNumbersBeyondTheCalendar) {
  const struct {
    double day;
    const char* text;
  } cases[] = {
      {5373485, "****0101"},  // 10000-01-01
      {1721061, "00000101"},
      {0, "****"},  // a negative year
      {-1.0e300, "****"},
      {1.0e20, "****"},
      {std::numeric_limits<double>::quiet_NaN(), "        "},
      {std::numeric_limits<double>::infinity(), "        "},
      {-std::numeric_limits<double>::infinity(), "        "},
  };
  // Just the leading characters listed are compared: a year that does not fit four digits gives
  // "****", and for extreme values the month and day are left open. NaN and the infinities must
  // give eight blanks.
  for (const auto& c : cases) EXPECT_EQ(dbf_text(c.day).substr(0, std::strlen(c.text)), c.text) << c.day;
  // Far before year 0 every day still lands in a month of its year: nothing to report.
  char out[8];
  for (double day = -2000000; day < 1721426; day += 1) ASSERT_EQ(c3dt_dbf(out, day), 0) << day;
  EXPECT_TRUE(rec.reports.empty());
  // Year 0 texts read back to the same day number.
  double day = 0;
  // Year 0 is accepted when month and day are present, whereas "0000    " is refused above.
  ASSERT_EQ(c4julian("00000101", &day), 0);
  EXPECT_EQ(dbf_text(day), "00000101");
}

}  // namespace
