// The record count in a table's header: written by programs that append, after the
// records it counts, so that the header never counts a record the file does not hold.
#include "table/table.h"

// Header bytes touched here (the layout of the whole header is read in open.cpp):
//   offset  width  field
//   4       32     record count, little-endian
// Version byte, date of last update and every other header byte stay as they are.

int16_t d4write_count() {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(240);
    return -1;
  }
  int32_t count = d4reccount();
  if (count < 0) return -1;
  t = d4ptr();
  uint8_t bytes[4];
  u4put32(bytes, static_cast<uint32_t>(count));
  if (u4sys->seek(t->file, 4) != 4) {
    u4error(150, t->name);
    return -1;
  }
  if (u4sys->write(t->file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
    u4error(160, t->name, "Record Count");
    return -1;
  }
  return 0;
}
