// Index locks: one byte at the lock offset of the index file, the header read when the
// lock is taken, cached blocks dropped when another process changed the index, and
// blocks and header written back before the lock is released.
#include <cerrno>

#include "index/index_internal.h"
#include "table/table.h"

// Sharing protocol, kept by every reader and writer:
//   1. lock the byte at the lock offset;
//   2. read the first 280 bytes of block 0 (a short read is accepted: a new file);
//   3. read and write whole blocks;
//   4. write the first 280 bytes of block 0 back if the change counter was raised;
//   5. unlock the byte.

int16_t i4lock(int16_t index, int16_t wait) {
  IndexState* x = i3index(index);
  if (x->locked) return 0;
  // The index of a table opened for reading takes a shared lock on the same byte.
  const TableState* t = d3table(x->table);
  int16_t rc = t != nullptr && t->read_only ? u4lock_shared(x->file, U4LOCK_OFFSET, 1, wait)
                                            : u4lock(x->file, U4LOCK_OFFSET, 1, wait);
  if (rc == -2) return -2;
  if (rc < 0) return -1;
  x = i3index(index);
  x->seen = i3h_change(x);
  if (u4sys->seek(x->file, 0) != 0 || u4sys->read(x->file, x->header, I4HEADER_SIZE) < 0) {
    u4error(E4READ, x->name);
    // Without its header the lock is of no use; leave it to other programs.
    u4sys->unlock(x->file, U4LOCK_OFFSET, 1);
    return -1;
  }
  x->locked = -1;
  int32_t counter = i3h_change(x);
  if (counter == x->seen) return 0;
  x->seen = counter;
  return b4release(index) < 0 ? -1 : 0;
}

// Whole or not at all: a failed write puts the file back as it was (flush_whole.cpp).
int16_t i4flush(int16_t index) { return i4flush_whole(&index, 1); }

int16_t i4unlock(int16_t index) {
  if (index == -1) {
    TableState* t = d4ptr();
    if (t == nullptr || g_engine.index_pool == nullptr) return 0;
    for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next)
      if (i4unlock(h) < 0) return -1;
    return 0;
  }
  if (i4flush(index) < 0) return -1;
  if (!i3index(index)->locked) return 0;
  if (u4unlock(i3index(index)->file, U4LOCK_OFFSET, 1) < 0) {
    int e = errno;
    if (e != EINVAL) {  // EINVAL: the range was not locked
      u4error(E4UNLOCK, i3index(index)->name);
      return -1;
    }
  }
  i3index(index)->locked = 0;
  return 0;
}
