// Binary field values of the newer table dialects as text: integers, currency, doubles
// and date-times.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "convert/convert.h"

namespace {

// Starts from byte 7, the most significant, so the result does not depend on the host's byte
// order.
int64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

}  // namespace

// The cast to int32_t must precede the widening to long: bytes D6 FF FF FF then give -42 even
// where long has 64 bits.
void c4integer_text(const uint8_t* p, char* out) {
  std::snprintf(out, C4BINARY_TEXT, "%ld", static_cast<long>(static_cast<int32_t>(u4get32(p))));
}

void c4currency_text(const uint8_t* p, char* out) {
  const int64_t v = get64(p);
  // The magnitude as unsigned, so that the smallest value has one too.
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The sign is printed apart because the quotient can lose it: -100 gives m = 100, parts 0 and
  // 0100, hence "-0.0100".
  std::snprintf(out, C4BINARY_TEXT, "%s%llu.%04llu", v < 0 ? "-" : "", static_cast<unsigned long long>(m / 10000),
                static_cast<unsigned long long>(m % 10000));
}

void c4double_text(const uint8_t* p, char* out) {
  const double d = u4getdouble(p);
  if (std::isnan(d)) {
    std::strcpy(out, "nan");
    return;
  }
  if (std::isinf(d)) {
    std::strcpy(out, d < 0 ? "-inf" : "inf");
    return;
  }
  // to_chars writes no terminator, so one byte is held back; the shortest form of a double needs
  // at most 24 characters and fits.
  const auto r = std::to_chars(out, out + C4BINARY_TEXT - 1, d);
  *r.ptr = '\0';
}

int16_t c4datetime_text(const uint8_t* p, char* out) {
  out[0] = '\0';
  const uint32_t day = u4get32(p), ms = u4get32(p + 4);
  if (day == 0 && ms == 0) return 0;
  // Must precede the range check: blanks read as day 538976288, which would return -1 instead of
  // 0.
  static const uint8_t blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (std::memcmp(p, blanks, 8) == 0) return 0;
  // 0001-01-01 to 9999-12-31, and no more milliseconds than a day has.
  if (day < 1721426 || day > 5373484 || ms >= 86400000) return -1;
  uint8_t date[8];
  if (c3dt_dbf(date, static_cast<double>(day)) < 0) return -1;
  // For ms = 45296789, s is 45296, giving 12:34:56 and then ".789".
  const uint32_t s = ms / 1000;
  int n =
      std::snprintf(out, C4BINARY_TEXT, "%.4s-%.2s-%.2sT%02u:%02u:%02u", reinterpret_cast<const char*>(date),
                    reinterpret_cast<const char*>(date) + 4, reinterpret_cast<const char*>(date) + 6,
                    static_cast<unsigned>(s / 3600), static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  if (ms % 1000 != 0 && n > 0)
    std::snprintf(out + n, static_cast<size_t>(C4BINARY_TEXT - n), ".%03u", static_cast<unsigned>(ms % 1000));
  return 1;
}
