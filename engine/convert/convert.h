// Value conversions: dates between "CCYYMMDD" text, day numbers and display pictures;
// numbers between text and doubles; integers and doubles to fixed-width text.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Shared results. c4ntoa, c4dt_format and c4dt_unformat return their text in the one
// conversion buffer; c4atod leaves its value in the one number result. Each result
// stays valid only until the next call of any function using the same place.
constexpr int C4BUFFER_SIZE = 130;

struct ConvertState {
  // The conversion buffer, plus one guard byte that is always zero, so that any text
  // in the buffer ends inside it whatever was written there before.
  char buffer[C4BUFFER_SIZE + 1] = {};
  double number = 0.0;  // result of c4atod
};
extern ConvertState g_convert;

// ---------------------------------------------------------------------------
// Dates. A day number is the Julian Day Number as a double: 0001-01-01 is 1721426,
// 1970-01-01 is 2440588. A blank date (eight blanks) has the day number 1.0E100.
constexpr double C4BLANK_DATE = 1.0E100;
constexpr int32_t C4JULIAN_BASE = 1721425;  // the day before 0001-01-01

// Reads eight characters "CCYYMMDD" (partly blank parts are read by their digits).
// 0: *day set; -2: all blank, *day = 1.0E100; -1: no valid date, *day unchanged.
// Reports nothing.
int16_t c4julian(const uint8_t* text, double* day);
inline int16_t c4julian(const char* text, double* day) { return c4julian(reinterpret_cast<const uint8_t*>(text), day); }

// True when eight characters "CCYYMMDD" hold a valid date (c4julian would give 0),
// without computing its day number.
bool c4is_date(const uint8_t* text);

// The day number of a date field's eight characters, for reading a field as a value:
// a blank date and also a text that holds no valid date both read as 1.0E100.
double c4julian_field(const uint8_t* text);

// Writes the eight characters of the date of a day number (a fraction is dropped);
// eight blanks for 1.0E100. No terminator. A year outside 0 to 9999 comes out as
// "****". 0, or -1 after reporting 950 "C3DT_DBF" when the day cannot be placed
// in a month (an internal failure).
int16_t c3dt_dbf(uint8_t* out, double day);
inline int16_t c3dt_dbf(char* out, double day) { return c3dt_dbf(reinterpret_cast<uint8_t*>(out), day); }

// Day of the year 1 to 366, or -1 when year < 0 or the month or day does not exist.
int16_t c3day_of_year(int16_t year, int16_t month, int16_t day);
// Number of days in the years 1 to year - 1 (negative for year < 1).
int32_t c3days_before(int16_t year);
// Month and day of a day of the year: 0, or -1 with both set to 0 when it does not exist.
int16_t c3month_day(int16_t year, int16_t day_of_year, int16_t* month, int16_t* day);

// Copies picture (with its terminator) into out, then lays the characters of source
// into it: each letter of templ takes one source character, which goes to the matching
// letter of the picture (consecutive letters of a kind fill consecutive positions).
// out must hold strlen(picture) + 1 bytes.
void c3picture_fill(char* out, const char* source, const char* picture, const char* templ);

// The picture (e.g. "MM/DD/YY", "CCYY-MM-DD", "MMM DD, CCYY") with the eight date
// characters laid into it; three or more M letters give the month's name. Returns the
// conversion buffer, terminated. A picture longer than 129 characters is cut there.
char* c4dt_format(const uint8_t* date, const char* picture);
inline char* c4dt_format(const char* date, const char* picture) {
  return c4dt_format(reinterpret_cast<const uint8_t*>(date), picture);
}

// Reads a date out of text laid out as picture. Returns the conversion buffer holding
// "CCYYMMDD" and a zero byte (eight blanks when the text holds no date characters).
char* c4dt_unformat(const char* text, const char* picture);

// ---------------------------------------------------------------------------
// Numbers.

// Decimal text to double: at most 49 characters are read (the text need not be
// terminated); leading white space, sign, digits, point, fraction, exponent with "E"
// or "D". Text that is no number gives 0. Returns the address of the number result.
double* c4atod(const uint8_t* text, int16_t length);
inline double* c4atod(const char* text, int16_t length) {
  return c4atod(reinterpret_cast<const uint8_t*>(text), length);
}

// Text to integer: at most 127 characters; white space, sign, digits up to the first
// non-digit; no digits give 0. Values beyond 16 bits saturate at -32768 / 32767.
int16_t c4atoi(const uint8_t* text, int16_t length);
inline int16_t c4atoi(const char* text, int16_t length) {
  return c4atoi(reinterpret_cast<const uint8_t*>(text), length);
}

// Writes exactly |width| characters of value into out, right-aligned, no terminator.
// Positive width: blank fill; negative width: zero fill. "*" over the whole width
// when the value (with its sign) does not fit. Returns out.
char* c4ltoa(int32_t value, char* out, int16_t width);
inline uint8_t* c4ltoa(int32_t value, uint8_t* out, int16_t width) {
  c4ltoa(value, reinterpret_cast<char*>(out), width);
  return out;
}

// value as |width| characters (cut to 128) with decimals places (cut to 15 and to
// width - 1), rounded half up, right-aligned with blanks, in the conversion buffer
// followed by a zero byte; |width| "*" when it does not fit. Returns the buffer.
char* c4ntoa(double value, int16_t width, int16_t decimals);

// ---------------------------------------------------------------------------
// Binary values of the newer table dialects, as text. Each writes a zero-terminated
// text into out (at least C4BINARY_TEXT bytes) and reports nothing.
constexpr int C4BINARY_TEXT = 32;

// A 32-bit little-endian signed integer (type "I"): "-42".
void c4integer_text(const uint8_t* p, char* out);
// A 64-bit little-endian signed integer counting ten-thousandths (type "Y", currency):
// "12.3456", "-0.0100", always four decimals.
void c4currency_text(const uint8_t* p, char* out);
// An 8-byte little-endian IEEE double (type "B" of Visual FoxPro): the shortest text
// that reads back to the same double ("3.25", "1e+300"); "nan", "inf", "-inf".
void c4double_text(const uint8_t* p, char* out);
// A date-time (type "T"): a 32-bit day number (Julian Day Number) and a 32-bit count of
// milliseconds since midnight, both little-endian. 1: out holds "YYYY-MM-DDTHH:MM:SS",
// with ".mmm" when the milliseconds are not whole seconds; 0: both words are zero or
// the eight bytes are blanks (no value), out empty; -1: a day before 0001-01-01 or after
// 9999-12-31, or a time past the end of the day, out empty.
int16_t c4datetime_text(const uint8_t* p, char* out);
