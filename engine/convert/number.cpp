// Numeric conversions: number text to double and to integer, integers and doubles to
// fixed-width right-aligned text.
#include <charconv>
#include <cmath>
#include <limits>

#include "base/base.h"
#include "convert/convert.h"

namespace {

bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Copies min(length, limit) characters and ends the copy at the first zero byte, so the
// scanners below see exactly what a terminated copy would hold.
int copy_text(char* dest, const uint8_t* text, int16_t length, int limit) {
  const int count = length < 0 ? 0 : (length > limit ? limit : length);
  int i = 0;
  for (; i < count && text[i] != 0; ++i) dest[i] = static_cast<char>(text[i]);
  dest[i] = 0;
  return i;
}

}  // namespace

// number := space* [+-] digits [. digits] [(E|e|D|d) [+-] digits]
// The accepted part is rewritten in the form std::from_chars reads (no "+", "E" for the
// exponent, a "0" before a bare point) and converted there, independent of any locale.
double* c4atod(const uint8_t* text, int16_t length) {
  char local[50];
  const int count = copy_text(local, text, length, 49);
  int i = 0;
  while (i < count && is_space(static_cast<uint8_t>(local[i]))) ++i;

  char form[64];
  int f = 0;
  bool negative = false;
  if (i < count && (local[i] == '+' || local[i] == '-')) negative = local[i++] == '-';
  if (negative) form[f++] = '-';
  form[f++] = '0';
  int digits = 0;
  bool shrinks = false;  // the exponent is negative
  while (i < count && is_digit(static_cast<uint8_t>(local[i]))) form[f++] = local[i++], ++digits;
  if (i < count && local[i] == '.') {
    form[f++] = local[i++];
    while (i < count && is_digit(static_cast<uint8_t>(local[i]))) form[f++] = local[i++], ++digits;
  }
  if (digits > 0 && i < count && (local[i] == 'E' || local[i] == 'e' || local[i] == 'D' || local[i] == 'd')) {
    int j = i + 1;
    char exponent[52];
    int e = 0;
    exponent[e++] = 'E';
    if (j < count && (local[j] == '+' || local[j] == '-')) {
      if (local[j] == '-') exponent[e++] = '-', shrinks = true;
      ++j;
    }
    if (j < count && is_digit(static_cast<uint8_t>(local[j]))) {
      while (j < count && is_digit(static_cast<uint8_t>(local[j]))) exponent[e++] = local[j++];
      for (int k = 0; k < e; ++k) form[f++] = exponent[k];
    }
  }

  double value = 0.0;
  if (digits > 0) {
    const auto result = std::from_chars(form, form + f, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Too large gives infinity, too small zero, as the C library's conversion does.
      // Within 49 characters only a negative exponent can make a number too small.
      value = shrinks ? 0.0 : std::numeric_limits<double>::infinity();
      if (negative) value = -value;
    }
  }
  g_convert.number = value;
  return &g_convert.number;
}

// Scans the text in place: a zero byte, like the end of the first 127 characters,
// ends it, since it is neither blank, sign nor digit.
int16_t c4atoi(const uint8_t* text, int16_t length) {
  const int count = length < 0 ? 0 : (length > 127 ? 127 : length);
  int i = 0;
  while (i < count && is_space(text[i])) ++i;
  bool negative = false;
  if (i < count && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Saturate instead of overflowing: 127 digits are allowed in.
  int32_t value = 0;
  while (i < count && is_digit(text[i])) {
    value = value * 10 + (text[i++] - '0');
    if (value > 32768) value = 32768;
  }
  if (negative) value = -value;
  if (value > 32767) value = 32767;
  return static_cast<int16_t>(value);
}

char* c4ltoa(int32_t value, char* out, int16_t width) {
  const int32_t w = width < 0 ? -static_cast<int32_t>(width) : width;
  if (w == 0) return out;
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  for (int32_t i = w - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  if (m != 0) {
    u4fill(out, '*', w);
    return out;
  }
  if (width > 0)
    for (int32_t i = 0; i < w - 1 && out[i] == '0'; ++i) out[i] = ' ';
  if (value < 0) {
    if (out[0] != ' ') {
      u4fill(out, '*', w);
    } else {
      int32_t i = 0;
      while (i + 1 < w && out[i + 1] == ' ') ++i;
      out[i] = '-';
    }
  }
  return out;
}

namespace {

// The digits of |x| rounded half up to d decimal places, leading zeros dropped, and
// the count p of digits before the decimal point (0 or negative below 1): 123.456 with
// 2 places is "12346", p = 3; 0.001 with 4 places is "10", p = -2; a value rounding to
// zero gives no digits. |x| must be below 1e130 and d in 0 to 15.
int fixed_digits(double x, int d, char* digits, int* p) {
  x = std::fabs(x);
  // Exact decimal expansion: a double with binary exponent e (x = f * 2^e, f in [0.5, 1))
  // has at most 53 - e fractional decimal digits. Values below 1e-17 round to zero.
  if (x < 1e-17) {
    *p = 0;
    return 0;
  }
  int e = 0;
  std::frexp(x, &e);
  int precision = 53 - e;
  if (precision < d + 1) precision = d + 1;
  char text[320];
  const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, precision);
  const int length = static_cast<int>(result.ptr - text);
  int point = 0;
  while (text[point] != '.') ++point;

  // Integer digits then the first d fractional digits, plus one for a carry.
  char all[320];
  int n = 0;
  all[n++] = '0';
  for (int k = 0; k < point; ++k) all[n++] = text[k];
  for (int k = 0; k < d; ++k) all[n++] = text[point + 1 + k];
  const int integer = point + 1;  // digits of all[] before the decimal point
  if (point + 1 + d < length && text[point + 1 + d] >= '5') {
    int k = n - 1;
    while (all[k] == '9') all[k--] = '0';
    ++all[k];
  }
  int first = 0;
  while (first < n && all[first] == '0') ++first;
  *p = integer - first;
  int count = 0;
  for (int k = first; k < n; ++k) digits[count++] = all[k];
  if (count == 0) *p = 0;
  return count;
}

}  // namespace

char* c4ntoa(double x, int16_t width, int16_t decimals) {
  char* out = g_convert.buffer;
  int w = width < 0 ? -static_cast<int>(width) : width;
  if (w > 128) w = 128;
  u4fill(out, '0', w);
  out[w] = 0;
  if (w == 0) return out;  // nothing fits in no room: an empty text

  int d = 0, i = w;
  if (decimals > 0) {
    d = decimals > 15 ? 15 : decimals;
    if (d > w - 1) d = w - 1;
    i = w - d - 1;
    out[i] = '.';
  }
  // Infinities, not-a-number and numbers of more than 128 integer digits never fit.
  if (!std::isfinite(x) || std::fabs(x) >= 1e130) {
    u4fill(out, '*', w);
    return out;
  }
  char digits[320];
  int p = 0;
  const int count = fixed_digits(x, d, digits, &p);
  const bool negative = x < 0;

  const int s = p > 0 ? i - p - 1 : (i == 1 ? 0 : i - 2);
  if (p > i || (negative && s < 0)) {
    u4fill(out, '*', w);
    return out;
  }
  if (p > 0) {
    u4fill(out, ' ', i - p);
    u4copy(out + i - p, digits, p);
  } else if (i > 0) {
    u4fill(out, ' ', i - 1);
  }
  if (negative && s >= 0) out[s] = '-';  // s >= 0 was checked above

  int from = 0, to = i + 1, take = d;
  if (p > 0) {
    from = p;
  } else {
    to = i + 1 - p;
    take = d + p;
  }
  if (take > count - from) take = count - from;
  if (take > 0) u4copy(out + to, digits + from, take);
  return out;
}
