// Date conversions: "CCYYMMDD" text to day numbers and back, and the calendar steps
// (day of the year, days before a year, month and day of a day of the year).
#include <cmath>

#include "base/base.h"
#include "convert/convert.h"

namespace {

// Days of a common year before month m (1 to 12); entry 13 is the year's length.
constexpr int16_t kDaysBefore[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days in the years 1 to year - 1, divisions truncating toward zero. Wide enough for
// the years of any day number c3dt_dbf accepts.
int64_t days_before(int64_t year) {
  const int64_t z = year - 1;
  return 365 * z + z / 4 - z / 100 + z / 400;
}

int16_t month_day(bool leap, int64_t n, int16_t* month, int16_t* day) {
  const int64_t extra = (leap && n > 59) ? 1 : 0;
  for (int16_t m = 2; m <= 13; ++m) {
    if (kDaysBefore[m] + extra >= n) {
      const int16_t mon = static_cast<int16_t>(m - 1);
      *month = mon;
      *day = static_cast<int16_t>(n - kDaysBefore[mon] - (mon > 2 ? extra : 0));
      return 0;
    }
  }
  *month = 0;
  *day = 0;
  return -1;
}

bool all_blank(const uint8_t* text, int count) {
  for (int i = 0; i < count; ++i)
    if (text[i] != ' ') return false;
  return true;
}

}  // namespace

int16_t c3day_of_year(int16_t year, int16_t month, int16_t day) {
  if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
  const bool leap = leap_year(year);
  const int16_t length =
      static_cast<int16_t>(kDaysBefore[month + 1] - kDaysBefore[month] + (leap && month == 2 ? 1 : 0));
  if (day > length) return -1;
  return static_cast<int16_t>(kDaysBefore[month] + day + (leap && month > 2 ? 1 : 0));
}

int32_t c3days_before(int16_t year) { return static_cast<int32_t>(days_before(year)); }

int16_t c3month_day(int16_t year, int16_t day_of_year, int16_t* month, int16_t* day) {
  return month_day(leap_year(year), day_of_year, month, day);
}

namespace {

// Reads eight characters "CCYYMMDD": the day of the year (1 and up) and the year, -2
// when all blank, -1 when they hold no valid date.
int16_t read_date(const uint8_t* text, int16_t* year) {
  int16_t month, mday;
  int i = 0;
  while (i < 8 && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 8) {  // what the integer scans below give for eight digits, read directly
    auto at = [text](int k) { return static_cast<int16_t>(text[k] - '0'); };
    *year = static_cast<int16_t>(at(0) * 1000 + at(1) * 100 + at(2) * 10 + at(3));
    month = static_cast<int16_t>(at(4) * 10 + at(5));
    mday = static_cast<int16_t>(at(6) * 10 + at(7));
  } else {
    *year = c4atoi(text, 4);
    if (*year == 0 && all_blank(text, 8)) return -2;
    month = c4atoi(text + 4, 2);
    mday = c4atoi(text + 6, 2);
  }
  const int16_t n = c3day_of_year(*year, month, mday);
  return n < 1 ? -1 : n;
}

}  // namespace

int16_t c4julian(const uint8_t* text, double* day) {
  int16_t year = 0;
  const int16_t n = read_date(text, &year);
  if (n == -2) *day = C4BLANK_DATE;
  if (n < 1) return n;
  *day = static_cast<double>(c3days_before(year) + n + C4JULIAN_BASE);
  return 0;
}

bool c4is_date(const uint8_t* text) {
  int16_t year = 0;
  return read_date(text, &year) >= 1;
}

double c4julian_field(const uint8_t* text) {
  // A date field holding anything but a valid date (stray characters, a month 13, a
  // 29 February of a common year) reads as a blank date, so that such a record sorts
  // with the blank dates instead of failing the whole operation.
  double day = C4BLANK_DATE;
  if (c4julian(text, &day) < 0) return C4BLANK_DATE;
  return day;
}

int16_t c3dt_dbf(uint8_t* out, double day) {
  // Not-a-number and the infinities name no day: they are written like a blank date.
  if (day == C4BLANK_DATE || !std::isfinite(day)) {
    u4fill(out, ' ', 8);
    return 0;
  }
  // Day numbers far beyond the calendar are held to a range whose years still fit in
  // 64-bit arithmetic; their years come out as "****" in any case.
  constexpr double kLimit = 1.0e15;
  const double clamped = day > kLimit ? kLimit : (day < -kLimit ? -kLimit : day);
  const int64_t whole = static_cast<int64_t>(clamped) - C4JULIAN_BASE;

  int64_t year = static_cast<int64_t>(static_cast<double>(whole) / 365.2425) + 1;
  int64_t n = whole - days_before(year);
  // One step back or forward places every date from year 0 on. The truncating
  // divisions of days_before make negative years uneven, so keep stepping until the
  // day falls inside its year rather than failing on a date before year 0.
  while (n <= 0) {
    --year;
    n = whole - days_before(year);
  }
  for (int64_t length = leap_year(year) ? 366 : 365; n > length; length = leap_year(year) ? 366 : 365) {
    ++year;
    n -= length;
  }

  int16_t month = 0, mday = 0;
  if (month_day(leap_year(year), n, &month, &mday) < 0) {
    u4error(E4INTERNAL, "C3DT_DBF");
    return -1;
  }
  const int32_t shown = year > 99999 ? 99999 : (year < -1 ? -1 : static_cast<int32_t>(year));
  c4ltoa(shown, out, -4);
  c4ltoa(month, out + 4, -2);
  c4ltoa(mday, out + 6, -2);
  return 0;
}
