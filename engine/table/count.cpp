// The record count and the date of last update in a table's header, and the end-of-file
// mark after the last record: written by programs that change records, after the
// records they count, so that the header never counts a record the file does not hold.
#include <cstring>
#include <ctime>

#include "table/table.h"

// Header bytes touched here (the layout of the whole header is read in open.cpp):
//   offset  width  field
//   1       8 x 3  date of last update: year - 1900, month, day (the local date today)
//   4       32     record count, little-endian
// and the byte 0x1A right after the last record (header length + count x record length).
// Version byte and every other header byte stay as they are.

int16_t d4write_count() {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  // Counted afresh from the file length: an append whose write failed has already
  // cached the count it meant to reach.
  t->record_count = -1;
  int32_t count = d4reccount();
  if (count < 0) return -1;
  t = d4ptr();
  // The end-of-file mark after the last record, as a new table has it. With a record
  // length of 1 it would read as one more record, so such a table goes without.
  if (t->record_length > 1) {
    const uint8_t mark = 0x1A;
    const int64_t end = t->header_length + static_cast<int64_t>(count) * t->record_length;
    if (u4sys->seek(t->file, end) != end) {
      u4error(E4SEEK, t->name);
      return -1;
    }
    if (u4sys->write(t->file, &mark, 1) != 1) {
      u4error(E4WRITE, t->name, "Record Count");
      return -1;
    }
  }
  // Today as the local clock has it; a clock that cannot say keeps the date stored.
  struct tm today = {};
  if (u4sys->localtime(u4sys->now(), &today) && today.tm_year >= 0 && today.tm_year <= 255) {
    t->last_update[0] = static_cast<uint8_t>(today.tm_year);
    t->last_update[1] = static_cast<uint8_t>(today.tm_mon + 1);
    t->last_update[2] = static_cast<uint8_t>(today.tm_mday);
  }
  uint8_t bytes[7];
  std::memcpy(bytes, t->last_update, 3);
  u4put32(bytes + 3, static_cast<uint32_t>(count));
  if (u4sys->seek(t->file, 1) != 1) {
    u4error(E4SEEK, t->name);
    return -1;
  }
  if (u4sys->write(t->file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
    u4error(E4WRITE, t->name, "Record Count");
    return -1;
  }
  return 0;
}
