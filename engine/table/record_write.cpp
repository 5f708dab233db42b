// Record writing and appending: writing the record buffer back as an existing record
// or as a new record at the end of the file, every index of the table following the
// change (a unique index's refusal found before anything is written; a failed write
// undone, so that no index holds an entry the table lacks) and the write-back of a
// changed record buffer.
#include <cstring>

#include "index/index.h"
#include "table/table.h"

namespace {

int16_t handle_of(const TableState* t) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
  return static_cast<int16_t>((p - g_engine.table_pool) / h4size(g_engine.table_pool));
}

// A key copied out of the work buffer, so that later evaluations cannot touch it;
// the zero byte after it ends it as a search text too.
struct KeyCopy {
  uint8_t bytes[101];
};

bool copy_key(int16_t index, const uint8_t* key, KeyCopy* out) {
  if (key == nullptr) return false;
  int16_t length = i3h_key_length(i3index(index));
  if (length < 1 || length > 100) length = 100;
  std::memset(out->bytes, 0, sizeof out->bytes);
  std::memcpy(out->bytes, key, static_cast<size_t>(length));
  return true;
}

bool same_key(int16_t index, const KeyCopy& a, const KeyCopy& b) {
  int16_t length = i3h_key_length(i3index(index));
  if (length < 1 || length > 100) length = 100;
  return std::memcmp(a.bytes, b.bytes, static_cast<size_t>(length)) == 0;
}

// The key of index for the record in the old-record buffer: the old-record buffer
// stands in for the record buffer while the expression is evaluated.
bool old_key(TableState* t, int16_t index, KeyCopy* out) {
  uint8_t* saved = t->record;
  t->record = t->old_record;
  uint8_t* key = i4key(index);
  bool ok = copy_key(index, key, out);
  t->record = saved;
  return ok;
}

bool new_key(int16_t index, KeyCopy* out) { return copy_key(index, i4key(index), out); }

// Puts every index handled before the failing one back as it was before the rewrite
// of record n: the failing index lost the old entry and did not take the new one; the
// earlier ones move the record from its new key back to its old one. 0 or -1.
int16_t undo_write(int16_t handle, int16_t failing, int32_t n) {
  for (int16_t h = failing; h >= 0; h = i3index(h)->prev) {
    TableState* t = d3table(handle);
    KeyCopy now, before;
    if (!new_key(h, &now) || !old_key(t, h, &before)) return -1;
    if (h != failing) {
      if (same_key(h, now, before) && i3index(h)->filter == nullptr) continue;  // left untouched
      if (i3remove(h, now.bytes, n) < 0) return -1;
    }
    if (i4add(h, before.bytes, n) < 0) return -1;
  }
  return 0;
}

// Takes record n out of the indexes handled before the failing one of an append.
int16_t undo_append(int16_t failing, int32_t n) {
  for (int16_t h = i3index(failing)->prev; h >= 0; h = i3index(h)->prev) {
    KeyCopy key;
    if (!new_key(h, &key)) return -1;
    if (i3remove(h, key.bytes, n) < 0) return -1;
  }
  return 0;
}

// How a record write goes on after i4add for index h: next (added, nothing to add, or
// no entry in a unique index while the duplicate-key error flag is off), failed (a
// failure of i4add, or the entry was there already: 330 reported here), or refused (a
// unique index holds the key and the flag is set: the write is undone).
enum class AddOutcome { next, failed, refused };
AddOutcome add_outcome(int16_t h, int16_t rc) {
  if (rc == I4ADDED || rc == I4ADD_NOTHING) return AddOutcome::next;
  if (rc == I4ADD_EXISTS) {
    u4error(E4ENTRY_EXISTS, i3index(h)->name);
    return AddOutcome::failed;
  }
  if (rc < 0) return AddOutcome::failed;
  return g_engine.settings.dup_error ? AddOutcome::refused : AddOutcome::next;
}

int16_t write_record(TableState* t, int32_t n) {
  if (d3position(t, n) < 0) return -1;
  if (u4sys->write(t->file, t->record, t->record_length) != t->record_length) {
    u4error(E4WRITE, t->name, "Record Number:", d3number(n).text);
    return -1;
  }
  return 0;
}

// Order of a record change, so that no index ever holds an entry for a record the
// file does not hold:
//   1. a unique index that would refuse the record refuses it before anything changes;
//   2. the record is written;
//   3. the keys move;
//   4. unless a batch holds the whole-file lock (its owner writes the indexes back
//      when it commits), the indexes are written back, whole or not at all.
// A failure at 2, 3 or 4 puts the record's bytes back as they were (an appended one
// is cut off again) and leaves every index as it stands in its file.

// Whether the indexes go to their files at the end of each record change.
bool writes_back(const TableState* t) { return t->lock_state != 1 && t->buffer_mode != 2; }

// The bytes an append overwrites: from record n's place on, at most a record's length
// of them (an end-of-file mark, or nothing, as a rule), kept in the old-record buffer,
// which an append does not use otherwise.
struct Tail {
  int64_t at = -1;
  int64_t size = 0;  // below the record length: the file ended there
};

bool keep_tail(TableState* t, int32_t n, Tail* tail) {
  tail->at = t->header_length + static_cast<int64_t>(n - 1) * t->record_length;
  tail->size = -1;
  if (u4sys->seek(t->file, tail->at) == tail->at) tail->size = u4sys->read(t->file, t->old_record, t->record_length);
  if (tail->size < 0) {
    u4error(E4READ, t->name);
    return false;
  }
  return true;
}

// Silently: the failure that calls for it is reported already.
void put_tail_back(TableState* t, const Tail& tail) {
  if (tail.at < 0) return;
  if (tail.size < t->record_length) u4sys->set_length(t->file, tail.at + tail.size);
  if (tail.size > 0 && u4sys->seek(t->file, tail.at) == tail.at)
    u4sys->write(t->file, t->old_record, static_cast<size_t>(tail.size));
}

void put_old_record_back(TableState* t, int32_t n) {
  const int64_t at = t->header_length + static_cast<int64_t>(n - 1) * t->record_length;
  if (u4sys->seek(t->file, at) == at) u4sys->write(t->file, t->old_record, t->record_length);
}

// Whether a unique index (with the duplicate-key error flag set) refuses key for record
// n: 1 refuses, 0 not, negative failure.
int16_t refuses(int16_t h, const uint8_t* key, int32_t n) {
  if (!g_engine.settings.dup_error || i3h_unique(i3index(h)) == 0) return 0;
  I4Filter filter = i3index(h)->filter;
  if (filter != nullptr && filter() != 0) return 0;
  int16_t r = i3go(h, key, i3h_key_length(i3index(h)), n);
  if (r < 0) return r;
  return r == I4GO_OTHER || r == I4GO_OTHER_EOF ? 1 : 0;
}

// The indexes of the table, written back whole, or every one of them left as it is
// in its file. 0 or -1.
int16_t write_back(int16_t handle) {
  if (g_engine.index_pool == nullptr) return 0;
  int16_t list[64];
  int16_t count = 0;
  for (int16_t h = d3table(handle)->index_head; h >= 0 && count < 64; h = i3index(h)->next) list[count++] = h;
  return i4flush_whole(list, count);
}

void discard_all(int16_t handle) {
  if (g_engine.index_pool == nullptr) return;
  for (int16_t h = d3table(handle)->index_head; h >= 0; h = i3index(h)->next) i4discard(h);
}

}  // namespace

int16_t d4changed(TableState* t) {
  if (t == nullptr || !t->changed) return 0;
  if (t->recno <= 0) {
    u4error(E4INTERNAL, "d4changed()");
    return -1;
  }
  int16_t handle = handle_of(t);
  int16_t previous = d4select(handle);
  int16_t rc = d4write(t->recno);
  d4select(previous);
  return rc < 0 ? -1 : 0;
}

int16_t d4write(int32_t n) {
  if (n <= 0) return d4append();
  TableState* t = d3need_table();
  if (t == nullptr) return -1;
  int16_t handle = g_engine.current;
  t->changed = 0;

  // The stored record, read into the old-record buffer.
  uint8_t* saved = t->record;
  t->record = t->old_record;
  int16_t rc = d4go(n);
  t = d3table(handle);
  t->record = saved;
  if (rc < 0) return rc;

  if (g_engine.index_pool != nullptr && g_engine.settings.dup_error) {
    for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next) {
      KeyCopy now, before;
      if (!new_key(h, &now)) return -1;
      t = d3table(handle);
      if (!old_key(t, h, &before)) return -1;
      if (same_key(h, now, before)) continue;
      rc = refuses(h, now.bytes, n);
      if (rc < 0) return -1;
      if (rc > 0) {
        u4error(E4UNIQUE, i3index(h)->name);
        return -3;
      }
    }
  }

  t = d3table(handle);
  t->recno = n;
  const bool back = writes_back(t);
  if (t->buffer_mode == 2) {
    uint8_t* place = d4buffer_write(t, n);
    if (place == nullptr) return -1;
    std::memcpy(place, t->record, t->record_length);
  } else if (write_record(t, n) < 0) {
    put_old_record_back(d3table(handle), n);
    return -1;
  }

  if (g_engine.index_pool != nullptr) {
    for (int16_t h = d3table(handle)->index_head; h >= 0; h = i3index(h)->next) {
      KeyCopy now, before;
      bool ok = new_key(h, &now) && old_key(d3table(handle), h, &before);
      if (ok && same_key(h, now, before) && i3index(h)->filter == nullptr) continue;
      AddOutcome outcome = AddOutcome::failed;
      if (ok && i3remove(h, before.bytes, n) >= 0) outcome = add_outcome(h, i4add(h, now.bytes, n));
      if (outcome == AddOutcome::next) continue;
      if (outcome == AddOutcome::refused) u4error(E4UNIQUE, i3index(h)->name);
      if (back) {
        discard_all(handle);
      } else if (undo_write(handle, h, n) < 0) {
        return -1;
      }
      t = d3table(handle);
      if (t->buffer_mode != 2) {
        put_old_record_back(t, n);
      } else if (uint8_t* place = d4buffer_write(t, n)) {
        std::memcpy(place, t->old_record, t->record_length);  // the cached copy as it was
      }
      return outcome == AddOutcome::refused ? -3 : -1;
    }
  }
  if (back && write_back(handle) < 0) {
    put_old_record_back(d3table(handle), n);
    return -1;
  }
  return 0;
}

int16_t d4append() {
  TableState* t = d3need_table();
  if (t == nullptr) return -1;
  int16_t handle = g_engine.current;
  t->changed = 0;
  int16_t rc = d4lock(0, g_engine.settings.lock_wait);
  if (rc < 0) return rc;
  int32_t count = d4reccount();
  if (count < 0) return -1;
  int32_t n = count + 1;
  t = d3table(handle);
  t->recno = n;

  if (g_engine.index_pool != nullptr && g_engine.settings.dup_error) {
    for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next) {
      KeyCopy key;
      if (!new_key(h, &key)) return -1;
      rc = refuses(h, key.bytes, n);
      if (rc < 0) return -1;
      if (rc > 0) return -3;  // an append's refusal is not reported
    }
  }

  t = d3table(handle);
  const bool back = writes_back(t);
  Tail tail;
  if (t->buffer_mode == 2) {
    t->record_count = n;  // the append lock is held: no other program appends
    if (d3buffer_append(t, n) < 0) return -1;
  } else {
    if (!keep_tail(t, n, &tail)) return -1;
    if (write_record(t, n) < 0) {
      put_tail_back(d3table(handle), tail);
      return -1;
    }
    d3table(handle)->record_count = n;  // the append lock is held: no other program appends
  }

  if (g_engine.index_pool != nullptr) {
    for (int16_t h = d3table(handle)->index_head; h >= 0; h = i3index(h)->next) {
      KeyCopy key;
      const AddOutcome outcome = new_key(h, &key) ? add_outcome(h, i4add(h, key.bytes, n)) : AddOutcome::failed;
      if (outcome == AddOutcome::next) continue;
      if (back) {
        discard_all(handle);
      } else if (undo_append(h, n) < 0) {
        return -1;
      }
      t = d3table(handle);
      if (t->buffer_mode != 2) {
        put_tail_back(t, tail);
        t->record_count = count;
      }
      return outcome == AddOutcome::refused ? -3 : -1;
    }
  }
  if (back && write_back(handle) < 0) {
    t = d3table(handle);
    put_tail_back(t, tail);
    t->record_count = count;
    return -1;
  }
  return 0;
}

int16_t d4append_blank() {
  TableState* t = d3need_table();
  if (t == nullptr) return -1;
  if (d4changed(t) < 0) return -1;
  d4blank();
  return d4append();
}
