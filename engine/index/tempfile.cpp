// Spool file names: a two-character prefix and six digits taken from the clock,
// created exclusively so that two builds in one directory never share a file.
#include "index/sort.h"

int16_t u4tempfile(char* name) {
  int32_t t = static_cast<int32_t>(u4sys->now() % 1000000);
  if (t < 0) t += 1000000;
  for (int attempt = 0; attempt < 100; attempt++) {
    // Six digits always: counting past 999999 wraps to 000000 rather than growing a
    // seventh digit that the 9-byte name could not hold.
    int32_t v = t;
    for (int i = 7; i >= 2; i--) {
      name[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    name[8] = '\0';
    int16_t file = u4open(name, 1 + 8);
    if (file >= 0) return file;
    t = (t + 1) % 1000000;
  }
  u4error(E4CREATE, "Temporary Working File Create");
  return -1;
}
