// File name completion and the characters that may stand in a name.
#include "base/base.h"

void u4name_ext(char* dest, const char* name, const char* ext) {
  size_t n = 0;
  while (n < U4NAME_MAX && name[n] != '\0') n++;
  std::memcpy(dest, name, n);
  while (n > 0 && dest[n - 1] == ' ') n--;
  dest[n] = '\0';
  for (size_t i = 0; i < n; i++)
    if (dest[i] >= 'a' && dest[i] <= 'z') dest[i] = static_cast<char>(dest[i] - 32);
  // Only the part after the last separator is searched for a dot, so "A.B\C" with "DBF" still
  // becomes "A.B\C.DBF".
  size_t start = 0;
  for (size_t i = 0; i < n; i++)
    if (dest[i] == '\\' || dest[i] == '/') start = i + 1;
  if (std::memchr(dest + start, '.', n - start) != nullptr) return;
  // The extension may come with or without its dot and keeps its case; dest needs room for
  // U4NAME_MAX characters, a dot, ext and the terminator.
  if (ext[0] != '.') dest[n++] = '.';
  std::strcpy(dest + n, ext);
}

int16_t u4name_char(unsigned char c) {
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
          c == '\\' || c == '_')
             ? 1
             : 0;
}
