// The table lock protocol: record locks, the append lock and the whole-file lock of
// the current table, all byte ranges from the lock offset upward.
#include "base/base.h"
#include "index/index.h"
#include "table/table.h"

// Lock ranges on a table file:
//   record n (n >= 1)   offset + n        1 byte
//   append lock         offset            1 byte
//   whole-file lock     offset            1,000,000,000 bytes (covers both)

int16_t d4lock(int32_t record, int16_t wait) {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  if (record < -1) record = -1;
  if (t->lock_state == 1) return 0;
  if (record >= 1 && t->locked_record == record) return 0;
  if (record == 0 && t->lock_state == 0) return 0;
  if (record == -1) {
    if (d4unlock(-1) < 0) return -1;
    t = d4ptr();
  } else if (record >= 1 && t->locked_record != 0) {
    if (d4unlock(1) < 0) return -1;
    t = d4ptr();
  }
  // A table opened for reading takes the same ranges as shared locks.
  int16_t (*take)(int16_t, int32_t, int32_t, int16_t) = t->read_only ? u4lock_shared : u4lock;
  int16_t rc;
  if (record >= 0) {
    rc = take(t->file, U4LOCK_OFFSET + record, 1, wait);
    if (rc == 0) {
      if (record == 0)
        t->lock_state = 0;
      else
        t->locked_record = record;
    }
  } else {
    rc = take(t->file, U4LOCK_OFFSET, U4LOCK_OFFSET, wait);
    if (rc == 0) t->lock_state = 1;
  }
  return rc;
}

int16_t d4unlock(int32_t record) {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  int16_t rc = 0;
  int16_t handle = g_engine.current;
  if (t->lock_state == 1 && record == -1) {
    // Flushing comes before unlocking: changes reach the file while others are still kept out, and
    // the emptied buffers make later reads go to the file again.
    if (d4flush(handle) < 0) return -1;
    t = d4ptr();
    rc = u4unlock(t->file, U4LOCK_OFFSET, U4LOCK_OFFSET);
    t->lock_state = -1;
    t->locked_record = 0;
    // Others may append from here on, so the stored count no longer holds.
    t->record_count = -1;
  } else {
    if (t->lock_state == 0 && (record == -1 || record == 0)) {
      if (d4flush(handle) < 0) return -1;
      t = d4ptr();
      rc = u4unlock(t->file, U4LOCK_OFFSET, 1);
      t->record_count = -1;
      t->lock_state = -1;
    }
    // The number is not compared: d4unlock(7) also releases a lock on record 3.
    if (t->locked_record != 0 && (record == -1 || record >= 1)) {
      if (d4flush(handle) < 0) return -1;
      t = d4ptr();
      rc = u4unlock(t->file, U4LOCK_OFFSET + t->locked_record, 1);
      t->locked_record = 0;
    }
  }
  if (record == -1 && i4unlock(-1) < 0) return -1;
  return rc;
}

int16_t d4locked(int32_t record) {
  TableState* t = d4ptr();
  if (t == nullptr) return 0;
  if (t->lock_state == 1) return 1;
  if (record >= 1) return t->locked_record == record ? 1 : 0;
  if (record == 0) return t->lock_state == 0 ? 1 : 0;
  // Reached for negative numbers without the whole-file lock.
  return 0;
}

int16_t d4lock_all(int16_t wait, int16_t reread) {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  if (t->lock_state != 1 && d4unlock(-1) < 0) return -1;
  int16_t rc = d4lock(-1, wait);
  if (rc < 0) return rc;
  // A failure in this loop undoes nothing: the table lock stays held when it returns.
  for (int16_t x = d4ptr()->index_head; x >= 0; x = i3index(x)->next) {
    if ((rc = i4lock(x, wait)) < 0) return rc;
    if (reread && b4release(x) < 0) return -1;
  }
  return 0;
}
