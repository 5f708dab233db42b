// Configuring the current table's record buffer cache.
#include "table/table.h"

namespace {

constexpr int32_t kBufferBytes = 65535;  // one buffer stays below 64 KB
constexpr int32_t kMaxBuffers = (H4LIMIT - H4HEADER_BYTES) / static_cast<int32_t>(sizeof(BufferDesc));

void drop_descriptors(TableState* t) {
  h4destroy(&t->buffers);
  t->buffers = nullptr;
  t->buffer_memory = nullptr;
  t->buffer_count = 0;
  t->buffer_mode = 0;
  t->records_to_buffer = t->records_per_buffer = t->bytes_per_buffer = 0;
  t->dirty_head = -1;
}

}  // namespace

// The sound reading of the configuration rules:
// - records per buffer is at least 1, at most records to buffer, and small enough that
//   one buffer (records per buffer x record length) stays below 64 KB;
// - the buffer count is records to buffer / records per buffer, limited to what one
//   descriptor pool can hold, so buffer count x bytes per buffer never exceeds the
//   records to buffer x record length that the arena gives the table;
// - records to buffer is limited so that its memory can be counted in 32 bits;
// - the old buffers are written and emptied first, and the arena is laid out again at
//   its present size (no arena: the table stays unbuffered and the result is 1; a
//   layout that fails to write other tables' pending data leaves it unbuffered, -1).
int16_t d4buffers_config(int32_t records_to_buffer, int32_t records_per_buffer) {
  int16_t handle = g_engine.current;
  TableState* t = d3table(handle);
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  if (d4flush(handle) < 0) return -1;
  drop_descriptors(t);

  if (records_to_buffer > 0) {
    int32_t length = t->record_length;
    if (records_to_buffer > INT32_MAX / length) records_to_buffer = INT32_MAX / length;
    int32_t per = records_per_buffer < 1 ? 1 : records_per_buffer;
    if (per > records_to_buffer) per = records_to_buffer;
    if (per > kBufferBytes / length) per = kBufferBytes / length;
    int32_t count = records_to_buffer / per;
    if (count > kMaxBuffers) count = kMaxBuffers;

    if (h4create(&t->buffers, static_cast<int16_t>(count), static_cast<int16_t>(sizeof(BufferDesc)), 1) < 0) {
      t->buffers = nullptr;
      return -1;
    }
    for (int16_t i = 0; i < count; i++) {
      BufferDesc* d = h4rec<BufferDesc>(t->buffers, i);
      *d = BufferDesc{-1, -1, -1, -1, 0};
    }
    t->records_to_buffer = records_to_buffer;
    t->records_per_buffer = per;
    t->bytes_per_buffer = per * length;
    t->buffer_count = static_cast<int16_t>(count);
    t->dirty_head = -1;
    t->buffer_mode = 2;
  }

  // When another table's pending data cannot be written the arena keeps its old
  // layout, which holds no memory for this table: it is left unbuffered.
  if (m4init(g_arena.size, 0, 65536) == -1) {
    drop_descriptors(d3table(handle));
    return -1;
  }
  t = d3table(handle);
  if (records_to_buffer <= 0) return 0;
  return t->buffer_mode == 2 ? 0 : 1;
}
