// The record buffer cache: per-table buffers in the arena holding runs of records,
// loading, claiming for writing, appending, flushing, dropping, and lending the memory
// to the key sort and taking it back.
// It calls up into the tables (their state, positions and change counter) and the
// table readers and writers call it: the buffers live in the arena, which resizes and
// lends them (arena.cpp), and serve the tables, so the cache sits between the two.
#include <cassert>

#include "base/base.h"
#include "table/table.h"

// Record n belongs to buffer (n / records per buffer) mod buffer count. Group g holds
// records g * rpb .. g * rpb + rpb - 1 (group 0 starts at record 1); a buffer holds one
// contiguous run [first, last] of one group, buffer i at buffer memory + i * bytes per
// buffer. Dirty buffers are on the table's dirty chain, whose anchor is any member.
//
// Buffer modes: 0 no cache -> 2 active (configured) -> 1 suspended (memory lent to the
// sort; records go straight to the file) -> 2 again when the sort gives it back.
namespace {

BufferDesc* desc(TableState* t, int16_t i) { return h4rec<BufferDesc>(t->buffers, i); }

int16_t buffer_of(const TableState* t, int32_t record) {
  return static_cast<int16_t>((record / t->records_per_buffer) % t->buffer_count);
}

uint8_t* buffer_start(TableState* t, int16_t i) {
  return t->buffer_memory + static_cast<ptrdiff_t>(i) * t->bytes_per_buffer;
}

void mark_dirty(TableState* t, int16_t i) {
  BufferDesc* d = desc(t, i);
  if (d->dirty) return;
  d->dirty = 1;
  h4link(&t->buffers, t->dirty_head, i, 0);
  t->dirty_head = i;
}

[[maybe_unused]] bool has_cache(const TableState* t) {
  return t->buffer_count > 0 && t->buffers != nullptr && t->buffer_memory != nullptr && t->records_per_buffer > 0;
}

}  // namespace

int16_t d4buffers_setup() {
  m4reset();
  bool marked = false;
  int16_t result = 0;
  if (g_engine.table_pool == nullptr || d3table(g_engine.current) == nullptr) {
    m4mark();
    return 0;
  }
  // Oldest to newest: the tail of the open-table chain, then along prev links.
  for (int16_t h = h4last(&g_engine.table_pool, g_engine.current); h >= 0; h = d3at(h)->prev) {
    TableState* t = d3at(h);
    if (t->records_to_buffer <= 0) continue;
    if (!marked && t->borrowable) {
      m4mark();
      marked = true;
    }
    t->buffer_memory = static_cast<uint8_t*>(m4alloc(t->record_length * t->records_to_buffer, 1));
    if (t->buffer_memory == nullptr) {
      t->buffer_count = 0;
      t->buffer_mode = 0;
      result = 1;
    }
  }
  if (!marked) m4mark();
  return result;
}

// Returns the place of record n in the cache, loading it first when the buffer holds
// something else: the whole group under the whole-file lock, else n alone (other
// programs may change its neighbours).
uint8_t* d4buffer_read(TableState* t, int32_t record) {
  assert(has_cache(t));
  if (record < 1) {
    u4error(E4READ, t->name, "Record: ", d3number(record).text);
    return nullptr;
  }
  int16_t i = buffer_of(t, record);
  BufferDesc* d = desc(t, i);
  if (record < d->first || record > d->last) {
    if (d4flush_buffer(t, i) < 0) return nullptr;
    d = desc(t, i);
    int32_t first = record, last = record;
    if (t->lock_state == 1) {
      first = record - record % t->records_per_buffer;
      last = first + t->records_per_buffer - 1;
      if (first == 0) first = 1;
    }
    d->first = d->last = -1;  // empty until the load has succeeded
    if (d3position(t, first) < 0) return nullptr;
    int32_t got = u4read(t->file, buffer_start(t, i), (last - first + 1) * t->record_length);
    if (got < 0) return nullptr;
    int32_t records = got / t->record_length;
    if (records > 0) {
      d->first = first;
      d->last = first + records - 1;
    }
    if (records == 0 || d->last < record) {
      u4error(E4READ, t->name, "Record: ", d3number(record).text);
      return nullptr;
    }
  }
  return buffer_start(t, i) + static_cast<ptrdiff_t>(record - d->first) * t->record_length;
}

// Returns the place where record n is to be written, claiming its buffer as dirty.
// Without the whole-file lock nothing is read: the caller writes the whole record.
uint8_t* d4buffer_write(TableState* t, int32_t record) {
  assert(has_cache(t));
  if (record < 1) {
    u4error(E4WRITE, t->name, "Record Number:", d3number(record).text);
    return nullptr;
  }
  int16_t i = buffer_of(t, record);
  BufferDesc* d = desc(t, i);
  if (record < d->first || record > d->last) {
    if (t->lock_state == 1) {
      if (d4buffer_read(t, record) == nullptr) return nullptr;
    } else {
      if (d4flush_buffer(t, i) < 0) return nullptr;
      d = desc(t, i);
      d->first = d->last = record;
    }
  }
  mark_dirty(t, i);
  d = desc(t, i);
  return buffer_start(t, i) + static_cast<ptrdiff_t>(record - d->first) * t->record_length;
}

// Puts the new record n (in the table's record buffer) into its cache buffer: it
// continues the run the buffer holds when it follows that run within one group, else
// the buffer starts a run of its own. Without the whole-file lock the buffer and the
// one before it are emptied first, since other programs may have appended records
// that belong in them.
int16_t d3buffer_append(TableState* t, int32_t record) {
  assert(has_cache(t));
  int16_t i = buffer_of(t, record);
  BufferDesc* d = desc(t, i);
  bool continues =
      d->last >= 1 && d->last + 1 == record && record / t->records_per_buffer == d->first / t->records_per_buffer;
  if (continues) {
    d->last = record;
  } else {
    if (t->lock_state == 1) {
      if (d4flush_buffer(t, i) < 0) return -1;
    } else {
      int16_t before = static_cast<int16_t>(i == 0 ? t->buffer_count - 1 : i - 1);
      if (d4drop_buffer(t, i) < 0 || d4drop_buffer(t, before) < 0) return -1;
    }
    d = desc(t, i);
    d->first = d->last = record;
  }
  mark_dirty(t, i);
  d = desc(t, i);
  std::memcpy(buffer_start(t, i) + static_cast<ptrdiff_t>(record - d->first) * t->record_length, t->record,
              t->record_length);
  return 0;
}

// Writes buffer i if it is dirty. On failure the buffer is already clean and off the
// dirty chain: its records are not written.
int16_t d4flush_buffer(TableState* t, int16_t i) {
  if (i < 0 || i >= t->buffer_count || t->buffers == nullptr) return -1;
  BufferDesc* d = desc(t, i);
  if (!d->dirty) return 0;
  int16_t neighbour = h4unlink(&t->buffers, i);
  if (t->dirty_head == i) t->dirty_head = neighbour;
  d = desc(t, i);
  d->dirty = 0;
  if (d3position(t, d->first) < 0) return -1;
  if (u4write(t->file, buffer_start(t, i), (d->last - d->first + 1) * t->record_length) < 0) {
    u4error(E4WRITE, "Flushing Buffer of File:", t->name);
    return -1;
  }
  return 0;
}

int16_t d4drop_buffer(TableState* t, int16_t i) {
  if (d4flush_buffer(t, i) < 0) return -1;
  BufferDesc* d = desc(t, i);
  d->first = d->last = -1;
  return 0;
}

int16_t d4flush(int16_t handle) {
  TableState* t = d3table(handle);
  if (t == nullptr) return -1;
  // A set changed flag writes the record buffer back as the current record before the
  // buffers are emptied.
  if (t->changed) {
    if (d4changed(t) < 0) return -1;
    t = d3table(handle);
  }
  for (int16_t i = 0; i < t->buffer_count; i++)
    if (d4drop_buffer(t, i) < 0) return -1;
  return 0;
}

int16_t d4flush_all() {
  if (g_engine.table_pool == nullptr) return 0;
  for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next)
    if (d4flush(h) < 0) return -1;
  return 0;
}

// Writes the pending record and every dirty buffer, keeping the buffers' contents.
int16_t d4write_buffers(int16_t handle) {
  if (handle < 0) {
    if (g_engine.table_pool == nullptr) return 0;
    for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next)
      if (d4write_buffers(h) < 0) return -1;
    return 0;
  }
  TableState* t = d3table(handle);
  if (t == nullptr) return -1;
  if (d4changed(t) < 0) return -1;
  t = d3table(handle);
  while (t->dirty_head >= 0)
    if (d4flush_buffer(t, t->dirty_head) < 0) return -1;
  return 0;
}

// Flushes the borrowable tables, newest first, up to the first that is not; with
// suspend set their caches are suspended. Returns the last table handled, -2 when the
// newest table is not borrowable or no table is open, -1 on failure.
int16_t d4lend_buffers(int16_t suspend) {
  int16_t last = -2;
  if (g_engine.table_pool == nullptr) return last;
  for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next) {
    if (!d3at(h)->borrowable) break;
    if (d4flush(h) < 0) return -1;
    // Only a table with buffers has a cache to suspend; one without stays in mode 0.
    TableState* t = d3at(h);
    if (suspend && t->buffer_count != 0) t->buffer_mode = 1;
    last = h;
  }
  return last;
}

void d4resume_buffers() {
  if (g_engine.table_pool == nullptr) return;
  for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next) {
    TableState* t = d3at(h);
    if (t->buffer_count != 0) t->buffer_mode = 2;
  }
}
