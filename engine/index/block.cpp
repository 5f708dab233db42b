// Index block cache: the block path from the root down, the spare chain of blocks
// recently left, taking buffers (stealing from spare chains when the pool is full),
// and reading, writing and releasing blocks.
#include <cassert>

#include "index/index_internal.h"
#include "table/table.h"

// Invariants of one index state x:
//   1. x->path_head .. (next links) .. root is the block path; every buffer on it but
//      the head stands on the entry that leads to the next deeper buffer.
//   2. x->spare_newest .. (next links) .. x->spare_oldest is the spare chain, and
//      x->spare_count counts it; both ends are -1 together.
//   3. A buffer is on exactly one of: the free chain of the pool, one index's path,
//      one index's spare chain.

namespace {

uint8_t** pool() { return &g_engine.block_pool; }

bool pool_full() { return h4first_free(g_engine.block_pool) >= h4count(g_engine.block_pool); }

// Gives one buffer back from the oldest end of index d's spare chain. 0, or -1 when
// writing it failed (the buffer stays where it is).
int16_t steal_from(int16_t d) {
  IndexState* x = i3index(d);
  int16_t b = x->spare_oldest;
  if (b < 0) {
    u4error(E4INTERNAL, "b4get");
    return -1;
  }
  if (b3buffer(b)->dirty && b4write(d, b) < 0) return -1;
  int16_t neighbour = h4free(pool(), b);
  x = i3index(d);
  x->spare_oldest = neighbour;
  if (neighbour < 0) x->spare_newest = -1;
  x->spare_count--;
  // An index holding more spares than its limit keeps the cursor and gives up more.
  if (x->spare_count < x->spare_limit) g_engine.settings.steal_cursor = i3next(d);
  return 0;
}

}  // namespace

int16_t i3next(int16_t index) {
  IndexState* x = i3index(index);
  if (x->next >= 0) return x->next;
  int16_t start = x->table;
  for (int16_t t = start;;) {
    TableState* ts = h4rec<TableState>(g_engine.table_pool, t);
    t = ts->next >= 0 ? ts->next : g_engine.table_head;
    TableState* next = h4rec<TableState>(g_engine.table_pool, t);
    if (next->index_head >= 0) return next->index_head;
    if (t == start) return index;  // only reached on a broken chain; stay put
  }
}

int16_t b4get(int16_t index) {
  if (pool_full()) {
    int16_t& cursor = g_engine.settings.steal_cursor;
    if (cursor < 0) cursor = index;
    int16_t d = cursor;
    while (i3index(d)->spare_count == 0) {
      d = i3next(d);
      if (d == cursor) break;
    }
    cursor = d;
    if (i3index(d)->spare_count > 0 && steal_from(d) < 0) return -1;
    // No index had a spare buffer: the pool grows below.
  }
  int16_t h = h4alloc(pool(), i3index(index)->path_head);
  if (h < 0) return -1;
  i3index(index)->path_head = h;
  return h;
}

int16_t b4down(int16_t index, int16_t where) {
  IndexState* x = i3index(index);
  int32_t wanted;
  if (x->path_head < 0) {
    wanted = i3h_root(x);
  } else {
    // A leaf is known by its first entry alone (b3is_leaf); the child field of any other
    // entry of a leaf is never followed, whatever a damaged page holds there.
    if (b3is_leaf(b3buffer(x->path_head)->image)) return -1;
    const uint8_t* entry = b4entry(index);
    if (entry == nullptr) return -1;
    wanted = static_cast<int32_t>(u4get32(entry));
    if (wanted <= 0) return -1;  // no child: a damaged branch
  }

  int16_t h = x->spare_newest;
  while (h >= 0 && b3buffer(h)->block != wanted) h = b3buffer(h)->next;
  if (h >= 0) {
    int16_t neighbour = h4unlink(pool(), h);
    x->spare_count--;
    if (x->spare_newest == h) x->spare_newest = neighbour;
    if (x->spare_oldest == h) x->spare_oldest = neighbour;
    h4link(pool(), x->path_head, h, 0);
    x->path_head = h;
  } else {
    h = b4get(index);
    if (h < 0) return -3;
    x = i3index(index);
    BlockBuffer* b = b3buffer(h);
    int64_t offset = static_cast<int64_t>(wanted) * I4BLOCK_SIZE;
    bool ok = u4sys->seek(x->file, offset) == offset && u4sys->read(x->file, b->image, I4BLOCK_SIZE) == I4BLOCK_SIZE;
    if (!ok) {
      u4error(E4READ, x->name);
      // The buffer holds no block: give it back, so the path stays as it was.
      x->path_head = h4free(pool(), h);
      return -2;
    }
    b->block = wanted;
  }
  BlockBuffer* b = b3buffer(h);
  if (where < 0) {
    b->position = 0;
  } else {
    int16_t n = b3count(b->image);
    b->position = static_cast<int16_t>(b4leaf(index) ? n - 1 : n);
  }
  return h;
}

int16_t b4up(int16_t index) {
  IndexState* x = i3index(index);
  int16_t head = x->path_head;
  if (head < 0) return -2;
  if (b3buffer(head)->next < 0) return -1;
  x->path_head = h4unlink(pool(), head);
  h4link(pool(), x->spare_newest, head, 0);
  x->spare_newest = head;
  if (x->spare_oldest < 0) x->spare_oldest = head;
  x->spare_count++;
  return x->path_head;
}

// Besides 0 <= position <= key count, the entry must lie inside the image: a key
// count taken from a damaged file must not lead outside the block.
uint8_t* b4entry(int16_t index) {
  IndexState* x = i3index(index);
  if (x->path_head < 0) return nullptr;
  BlockBuffer* b = b3buffer(x->path_head);
  int32_t p = b->position;
  int32_t n = b3count(b->image);
  int32_t s = i3h_entry_size(x);
  if (p < 0 || p > n) return nullptr;
  int32_t end = p < n ? 4 + (p + 1) * s : 4 + p * s + 4;
  if (end > I4BLOCK_SIZE) return nullptr;
  return b->image + 4 + p * s;
}

int16_t b4leaf(int16_t index) {
  IndexState* x = i3index(index);
  if (x->path_head < 0) return 0;
  return b3is_leaf(b3buffer(x->path_head)->image) ? 1 : 0;
}

int16_t b4write(int16_t index, int16_t buffer) {
  IndexState* x = i3index(index);
  BlockBuffer* b = b3buffer(buffer);
  b->dirty = 0;
  int64_t offset = static_cast<int64_t>(b->block) * I4BLOCK_SIZE;
  if (u4sys->seek(x->file, offset) != offset || u4sys->write(x->file, b->image, I4BLOCK_SIZE) != I4BLOCK_SIZE) {
    u4error(E4WRITE, x->name);
    return -1;
  }
  return 0;
}

int16_t b4release(int16_t index) {
  for (;;) {
    int16_t h = i3index(index)->path_head;
    if (h < 0) break;
    if (b3buffer(h)->dirty && b4write(index, h) < 0) return -1;
    i3index(index)->path_head = h4free(pool(), h);
  }
  for (;;) {
    int16_t h = i3index(index)->spare_newest;
    if (h < 0) break;
    if (b3buffer(h)->dirty && b4write(index, h) < 0) return -1;
    IndexState* x = i3index(index);
    x->spare_newest = h4free(pool(), h);
    x->spare_count--;
  }
  IndexState* x = i3index(index);
  x->spare_oldest = -1;
  x->spare_count = 0;
  assert(x->path_head == -1 && x->spare_newest == -1);
  return 0;
}
