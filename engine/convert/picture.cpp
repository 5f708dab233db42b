// Date pictures: laying a "CCYYMMDD" date into a display picture such as "MM/DD/YY"
// or "MMM DD, CCYY" (month names), and reading a date back out of such a text.
#include <cstring>

#include "base/base.h"
#include "convert/convert.h"

namespace {

// Thirteen names of nine characters, back to back; entry 0 is the blank month.
constexpr char kMonthNames[] =
    "         January  February March    April    May      June     "
    "July     August   SeptemberOctober  November December ";
constexpr int kNameWidth = 9;
static_assert(sizeof kMonthNames == 13 * kNameWidth + 1);

char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void c3picture_fill(char* out, const char* source, const char* picture, const char* templ) {
  std::strcpy(out, picture);
  for (const char* t = templ; *t != 0;) {
    const char c = *t++;
    const char* found = std::strchr(picture, c);
    if (found == nullptr) {
      ++source;
      continue;
    }
    size_t at = static_cast<size_t>(found - picture);
    out[at] = *source++;
    while (*t == c) {
      ++t;
      if (picture[at + 1] == c) out[++at] = *source;
      ++source;
    }
  }
}

char* c4dt_format(const uint8_t* date, const char* picture) {
  char* out = g_convert.buffer;
  u4fill(out, ' ', C4BUFFER_SIZE);
  // The picture goes into the buffer with its terminator: at most 129 characters fit.
  char cut[C4BUFFER_SIZE];
  size_t length = 0;
  while (length < C4BUFFER_SIZE - 1 && picture[length] != 0) ++length;
  u4copy(cut, picture, static_cast<int32_t>(length));
  cut[length] = 0;

  char source[9];
  u4copy(source, date, 8);
  source[8] = 0;
  c3picture_fill(out, source, cut, "CCYYMMDD");

  const char* first = std::strchr(cut, 'M');
  if (first != nullptr) {
    const size_t at = static_cast<size_t>(first - cut);
    size_t k = 0;
    while (cut[at + k] == 'M') ++k;
    if (k > 2) {
      int16_t month = c4atoi(date + 4, 2);
      if (month < 0) month = 1;
      if (month > 12) month = 12;
      const size_t shown = k < kNameWidth ? k : kNameWidth;
      u4copy(out + at, kMonthNames + month * kNameWidth, static_cast<int32_t>(shown));
      if (k > kNameWidth) u4fill(out + at + kNameWidth, ' ', static_cast<int32_t>(k - kNameWidth));
    }
  }
  return out;
}

char* c4dt_unformat(const char* text, const char* picture) {
  char* out = g_convert.buffer;
  u4fill(out, ' ', 8);
  out[8] = 0;

  // Next free output position of each letter, and whether the picture has it at all.
  const char kLetters[4] = {'C', 'Y', 'M', 'D'};
  int next[4] = {0, 2, 4, 6};
  bool present[4] = {false, false, false, false};
  int m_count = 0;
  size_t first_m = 0;
  bool text_ended = false;
  for (size_t at = 0; picture[at] != 0; ++at) {
    if (!text_ended && text[at] == 0) text_ended = true;
    const char c = text_ended ? ' ' : text[at];
    for (int kind = 0; kind < 4; ++kind) {
      if (picture[at] != kLetters[kind]) continue;
      if (kind == 2 && m_count++ == 0) first_m = at;
      present[kind] = true;
      if (next[kind] < 2 * kind + 2) out[next[kind]++] = c;
    }
  }
  if (std::memcmp(out, "        ", 8) == 0) return out;

  const char* defaults[4] = {"19", "01", "01", "01"};
  for (int kind = 0; kind < 4; ++kind)
    if (!present[kind]) u4copy(out + 2 * kind, defaults[kind], 2);

  if (m_count > 2) {
    out[4] = out[5] = ' ';
    char name[3];
    int n = 0;
    // Stop at the end of the text: the first M may lie beyond it.
    size_t end = 0;
    while (end < first_m && text[end] != 0) ++end;
    if (end == first_m)
      while (n < 3 && text[first_m + n] != 0) name[n] = text[first_m + n], ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    // A month text of blanks alone names no month (an empty text would otherwise match
    // January): the month stays 00, which no date accepts.
    if (n > 0) {
      name[0] = to_upper(name[0]);
      for (int k = 1; k < n; ++k) name[k] = to_lower(name[k]);
      for (int month = 1; month <= 12; ++month) {
        if (std::memcmp(name, kMonthNames + month * kNameWidth, static_cast<size_t>(n)) == 0) {
          out[4] = static_cast<char>('0' + month / 10);
          out[5] = static_cast<char>('0' + month % 10);
          break;
        }
      }
    }
  }
  for (int k = 0; k < 8; ++k)
    if (out[k] == ' ') out[k] = '0';
  return out;
}
