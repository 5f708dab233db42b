// Record positioning and reading: the record count from the file length, making a
// record current (with the lock the read-lock mode asks for, through the record
// buffer cache when the table has one), and the small accessors around them.
#include "index/index.h"
#include "table/table.h"

TableState* d3need_table() {
  TableState* t = d4ptr();
  if (t == nullptr) u4error(E4NO_TABLE);
  return t;
}

int16_t d3position(TableState* t, int32_t record) {
  int64_t offset = t->header_length + (static_cast<int64_t>(record) - 1) * t->record_length;
  if (offset < 0 || u4sys->seek(t->file, offset) != offset) {
    u4error(E4SEEK, t->name);
    return -1;
  }
  return 0;
}

int32_t d4reccount() {
  TableState* t = d4ptr();
  if (t == nullptr) return -1;
  if (t->record_count >= 0) return t->record_count;
  int64_t length = u4sys->length(t->file);
  if (length < 0) {
    u4error(E4INTERNAL);
    return -1;
  }
  // A file cut shorter than its header holds no records (rather than a count that
  // wrapped around); a trailing end-of-file byte or a partial record is not counted.
  int64_t body = length - t->header_length;
  if (body < 0) body = 0;
  if (body > INT32_MAX) body = INT32_MAX;
  int32_t count = static_cast<int32_t>(body / t->record_length);
  // Under the append or whole-file lock no other program can add records.
  if (t->lock_state == 0 || t->lock_state == 1) t->record_count = count;
  return count;
}

int32_t d4recno() {
  TableState* t = d4ptr();
  if (t == nullptr || t->recno <= 0) return 0;
  return t->recno;
}

// With no current table: 240, -1.
int16_t d4position(int32_t record) {
  TableState* t = d3need_table();
  if (t == nullptr) return -1;
  return d3position(t, record);
}

// With no current table: 240, -1. Record numbers below 1 name no record of the file
// (their offset would fall into the header): 140, nothing locked or changed.
int16_t d4go(int32_t record) {
  TableState* t = d3need_table();
  if (t == nullptr) return -1;
  if (record < 1) {
    u4error(E4READ, t->name, "Record: ", d3number(record).text);
    return -1;
  }
  // Reading a record that is not locked yet leaves the indexes to other programs.
  if (d4locked(record) == 0) i4unlock(-1);

  int16_t wait = g_engine.settings.lock_wait;
  int16_t rc = 0;
  switch (g_engine.settings.read_lock) {
    case -1: rc = d4lock(-1, wait); break;
    case 1: rc = d4lock(record, wait); break;
    default: break;
  }
  if (rc < 0) return rc;

  t = d4ptr();
  t->recno = record;
  if (t->buffer_mode == 2) {
    uint8_t* cached = d4buffer_read(t, record);
    if (cached == nullptr) return -1;
    std::memcpy(t->record, cached, t->record_length);
    return 0;
  }
  if (d3position(t, record) < 0) return -1;
  int64_t got = u4sys->read(t->file, t->record, t->record_length);
  if (got != t->record_length) {
    u4error(E4READ, t->name, "Record: ", d3number(record).text);
    return -1;
  }
  return 0;
}

int16_t d4lock_mode(int16_t mode) {
  int16_t before = g_engine.settings.read_lock;
  if (mode >= -1 && mode <= 2) g_engine.settings.read_lock = mode;
  return before;
}

void d4blank() {
  TableState* t = d4ptr();
  if (t != nullptr) std::memset(t->record, ' ', t->record_length);
}
