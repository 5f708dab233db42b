// Buffered sequential reader: whole-capacity reads from 1 KB-aligned file offsets,
// handed out in the pieces the caller asks for.
#include <cassert>

#include "index/sort.h"

namespace {
SeqReader& R() { return g_s4.reader; }

// Delivers count bytes to dest, or drops them when dest is null. Bytes delivered,
// 0 at the end of the file, -1 after a failed read.
int32_t s3seq_take(uint8_t* dest, uint16_t count) {
  SeqReader& r = R();
  if (r.capacity == 0) {
    // The bulk reader has reported a failed read already (140, no context).
    return u4read(r.file, dest, count);
  }
  int32_t done = 0;
  while (done < count) {
    if (r.position >= r.held) {
      int32_t got = u4read(r.file, r.buffer, r.capacity);
      if (got < 0) return -1;  // reported by the bulk reader: 140, no context
      r.held = static_cast<uint16_t>(got);
      r.position = 0;
      if (got == 0) break;  // end of the file
    }
    uint16_t piece = static_cast<uint16_t>(r.held - r.position);
    if (piece > count - done) piece = static_cast<uint16_t>(count - done);
    if (dest != nullptr) u4copy(dest + done, r.buffer + r.position, piece);
    r.position = static_cast<uint16_t>(r.position + piece);
    done += piece;
  }
  return done;
}
}  // namespace

int16_t u4seq_read_init(int16_t file, void* buffer, uint16_t size, int32_t start) {
  SeqReader& r = R();
  r.file = file;
  r.buffer = static_cast<uint8_t*>(buffer);
  r.capacity = static_cast<uint16_t>(size / 1024 * 1024);
  r.held = r.position = 0;
  int32_t from = start;
  if (r.capacity == 0)
    r.capacity = size;  // a buffer below 1 KB is used as it is; size 0 is unbuffered
  else
    from = start / 1024 * 1024;
  assert(r.capacity == 0 || r.buffer != nullptr);
  if (u4sys->seek(file, from) != from) {
    u4error(E4SEEK);
    return -1;
  }
  if (r.capacity > 0 && start > from && s3seq_take(nullptr, static_cast<uint16_t>(start - from)) < 0) return -1;
  return 0;
}

int32_t u4seq_read(void* dest, uint16_t count) { return s3seq_take(static_cast<uint8_t*>(dest), count); }
