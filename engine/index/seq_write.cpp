// Buffered sequential writer: collects the caller's pieces and writes them out in
// batches that end at 1 KB-aligned file offsets.
#include <cassert>

#include "index/sort.h"

namespace {
SeqWriter& W() { return g_s4.writer; }
}  // namespace

// The first batch is shortened so that it ends on a 1 KB boundary; every later one
// is a whole capacity. From a start m bytes past a boundary the first batch is
// capacity - m (from offset 512, where index blocks start: capacity - 512); from a
// start on a boundary it is capacity - 1024.
int16_t u4seq_write_init(int16_t file, void* buffer, uint16_t size, int32_t start) {
  SeqWriter& w = W();
  w.file = file;
  w.buffer = static_cast<uint8_t*>(buffer);
  w.capacity = static_cast<uint16_t>(size / 1024 * 1024);
  assert(w.capacity == 0 || w.buffer != nullptr);
  if (u4sys->seek(file, start) != start) {
    u4error(E4SEEK);
    return -1;
  }
  if (w.capacity == 0)
    w.batch = w.room = 0;
  else
    w.batch = w.room = static_cast<uint16_t>(w.capacity - 1024 + (1024 - start % 1024) % 1024);
  // The platform layer may gather the writes up to u4seq_flush into larger ones.
  if (u4sys->stream != nullptr) u4sys->stream(file, true);
  return 0;
}

// Data is written out only when more arrives than the batch takes, or at u4seq_flush.
int16_t u4seq_write(const void* source, uint16_t count) {
  SeqWriter& w = W();
  const auto* p = static_cast<const uint8_t*>(source);
  if (w.capacity == 0) return u4write(w.file, p, count);
  while (count > 0) {
    if (w.room == 0) {
      if (u4write(w.file, w.buffer, w.batch) < 0) return -1;
      w.batch = w.room = w.capacity;
    }
    uint16_t piece = count < w.room ? count : w.room;
    u4copy(w.buffer + (w.batch - w.room), p, piece);
    w.room = static_cast<uint16_t>(w.room - piece);
    p += piece;
    count = static_cast<uint16_t>(count - piece);
  }
  return 0;
}

// Also tells the platform layer that the sequence has ended, so that whatever it
// gathered is in the file when this returns 0 (a failure there: 160, no context).
int16_t u4seq_flush() {
  SeqWriter& w = W();
  if (w.buffer != nullptr && w.capacity != 0 && w.room != w.batch) {
    if (u4write(w.file, w.buffer, w.batch - w.room) < 0) return -1;
    w.batch = w.room = w.capacity;
  }
  if (w.file >= 0 && u4sys->stream != nullptr && u4sys->stream(w.file, false) < 0) {
    u4error(E4WRITE);
    return -1;
  }
  return 0;
}
