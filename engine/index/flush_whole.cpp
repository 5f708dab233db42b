// Writing back the changes of several indexes whole or not at all: before the first
// block is written, the bytes about to be overwritten are kept in memory, so that a
// failed write (disk full, file size limit, an I/O error) puts every index file back
// as it was: the old blocks, the old header and the old length.
#include <cstring>
#include <initializer_list>

#include "index/index_internal.h"

// What is kept for one index while its changes are written:
//   the file's length and its first 280 bytes (the header) as they are on disk;
//   for every dirty buffer whose block lies inside that length, the block's 512 bytes.
// Blocks beyond the old length are new: cutting the file back takes them away.
// After a failure the cached blocks of each index are dropped unwritten and its header
// in memory is the one on disk again, so that nothing of the failed change is written
// later by an unlock.

namespace {

struct Kept {
  int16_t index;
  int64_t length;
  uint8_t header[I4HEADER_SIZE];
  int32_t first;  // its blocks in the kept-blocks area, from first
  int32_t count;
};

bool header_due(int16_t index) {
  IndexState* x = i3index(index);
  return x->locked && i3h_change(x) != x->seen;
}

int32_t dirty_inside(int16_t index, int64_t length) {
  int32_t n = 0;
  for (int16_t chain : {i3index(index)->path_head, i3index(index)->spare_newest})
    for (int16_t h = chain; h >= 0; h = b3buffer(h)->next) {
      BlockBuffer* b = b3buffer(h);
      if (b->dirty && (static_cast<int64_t>(b->block) + 1) * I4BLOCK_SIZE <= length) n++;
    }
  return n;
}

bool anything_due(int16_t index) {
  if (header_due(index)) return true;
  for (int16_t chain : {i3index(index)->path_head, i3index(index)->spare_newest})
    for (int16_t h = chain; h >= 0; h = b3buffer(h)->next)
      if (b3buffer(h)->dirty) return true;
  return false;
}

bool read_at(int file, int64_t offset, uint8_t* into, int64_t size) {
  if (u4sys->seek(file, offset) != offset) return false;
  int64_t got = u4sys->read(file, into, static_cast<size_t>(size));
  if (got < 0) return false;
  for (int64_t i = got; i < size; i++) into[i] = 0;
  return true;
}

// The file's length and header as they are on disk. The length is known from the
// header's block count when nothing lies beyond the last block, as in a file this
// engine or a build wrote; only otherwise is the file asked.
bool keep_header(Kept* k) {
  IndexState* x = i3index(k->index);
  const int file = x->file;
  if (!read_at(file, 0, k->header, I4HEADER_SIZE)) {
    u4error(E4READ, x->name);
    return false;
  }
  const int64_t end = static_cast<int64_t>(u4get32(k->header + I4H_BLOCKS)) * I4BLOCK_SIZE;
  uint8_t probe;
  int64_t got = -1;
  if (end >= I4BLOCK_SIZE && u4sys->seek(file, end) == end) got = u4sys->read(file, &probe, 1);
  k->length = got == 0 ? end : u4sys->length(file);
  if (k->length < 0) {
    u4error(E4READ, x->name);
    return false;
  }
  return true;
}

// Keeps the blocks index's changes will overwrite, in area from *used on.
bool keep_blocks(Kept* k, uint8_t* area, int32_t* used) {
  IndexState* x = i3index(k->index);
  const int file = x->file;
  k->first = *used;
  k->count = 0;
  for (int16_t chain : {x->path_head, x->spare_newest})
    for (int16_t h = chain; h >= 0; h = b3buffer(h)->next) {
      BlockBuffer* b = b3buffer(h);
      const int64_t offset = static_cast<int64_t>(b->block) * I4BLOCK_SIZE;
      if (!b->dirty || offset + I4BLOCK_SIZE > k->length) continue;
      uint8_t* slot = area + static_cast<int64_t>(*used) * (4 + I4BLOCK_SIZE);
      u4put32(slot, static_cast<uint32_t>(b->block));
      if (!read_at(file, offset, slot + 4, I4BLOCK_SIZE)) {
        u4error(E4READ, i3index(k->index)->name);
        return false;
      }
      ++*used;
      k->count++;
    }
  return true;
}

int16_t write_chain(int16_t index, int16_t h) {
  while (h >= 0) {
    if (b3buffer(h)->dirty && b4write(index, h) < 0) return -1;
    h = b3buffer(h)->next;
  }
  return 0;
}

// The writing itself, as i4flush always did: dirty blocks, then the header.
int16_t write_all(int16_t index) {
  if (write_chain(index, i3index(index)->path_head) < 0) return -1;
  if (write_chain(index, i3index(index)->spare_newest) < 0) return -1;
  IndexState* x = i3index(index);
  if (!header_due(index)) return 0;
  if (u4sys->seek(x->file, 0) != 0 || u4sys->write(x->file, x->header, I4HEADER_SIZE) != I4HEADER_SIZE) {
    u4error(E4WRITE, x->name);
    return -1;
  }
  x->seen = i3h_change(x);
  return 0;
}

// Puts the file back from what was kept (silently: the failure is reported already)
// and forgets the cached change.
void put_back(const Kept& k, const uint8_t* area) {
  IndexState* x = i3index(k.index);
  const int file = x->file;
  for (int32_t i = 0; i < k.count; i++) {
    const uint8_t* slot = area + static_cast<int64_t>(k.first + i) * (4 + I4BLOCK_SIZE);
    const int64_t offset = static_cast<int64_t>(u4get32(slot)) * I4BLOCK_SIZE;
    if (u4sys->seek(file, offset) == offset) u4sys->write(file, slot + 4, I4BLOCK_SIZE);
  }
  const int64_t now = u4sys->length(file);
  if (now > k.length) u4sys->set_length(file, k.length);
  if (u4sys->seek(file, 0) == 0) {
    const int64_t size = k.length < I4HEADER_SIZE ? k.length : I4HEADER_SIZE;
    if (size > 0) u4sys->write(file, k.header, static_cast<size_t>(size));
  }
  for (int16_t chain : {x->path_head, x->spare_newest})
    for (int16_t h = chain; h >= 0; h = b3buffer(h)->next) b3buffer(h)->dirty = 0;
  b4release(k.index);
  x = i3index(k.index);
  if (x->locked) {
    std::memcpy(x->header, k.header, I4HEADER_SIZE);
    x->seen = i3h_change(x);
  }
}

}  // namespace

int16_t i4flush_whole(const int16_t* indexes, int16_t count) {
  constexpr int16_t kMost = 64;
  if (count <= 0) return 0;
  if (count > kMost) {
    for (int16_t i = 0; i < count; i++)
      if (i4flush_whole(indexes + i, 1) < 0) return -1;
    return 0;
  }
  Kept kept[kMost];
  int16_t due = 0;
  int32_t blocks = 0;
  for (int16_t i = 0; i < count; i++) {
    if (!anything_due(indexes[i])) continue;
    kept[due].index = indexes[i];
    if (!keep_header(&kept[due])) return -1;
    blocks += dirty_inside(indexes[i], kept[due].length);
    due++;
  }
  if (due == 0) return 0;
  uint8_t* area = nullptr;
  if (blocks > 0) {
    area = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(blocks) * (4 + I4BLOCK_SIZE)));
    if (area == nullptr) return -1;  // reported by u4alloc
  }
  int32_t used = 0;
  for (int16_t i = 0; i < due; i++)
    if (!keep_blocks(&kept[i], area, &used)) {
      u4free(area);
      return -1;
    }
  for (int16_t i = 0; i < due; i++) {
    if (write_all(kept[i].index) < 0) {
      for (int16_t j = 0; j < due; j++) put_back(kept[j], area);
      u4free(area);
      return -1;
    }
  }
  u4free(area);
  return 0;
}

int16_t i4discard(int16_t index) {
  IndexState* x = i3index(index);
  for (int16_t chain : {x->path_head, x->spare_newest})
    for (int16_t h = chain; h >= 0; h = b3buffer(h)->next) b3buffer(h)->dirty = 0;
  b4release(index);
  x = i3index(index);
  if (!x->locked) return 0;
  if (!read_at(x->file, 0, x->header, I4HEADER_SIZE)) {
    u4error(E4READ, x->name);
    return -1;
  }
  x->seen = i3h_change(x);
  return 0;
}
