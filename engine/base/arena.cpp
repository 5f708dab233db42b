// The memory arena: one large block from the system, handed out from its low end
// upward, with a save/restore state and a mark that the key sort borrows above.
// Resizing it flushes and lays out again the record cache that lives in it (cache.cpp),
// which takes its buffers from here: the arena and its largest tenant, both ways.
#include "base/base.h"

// Invariants: 0 <= free <= size and 0 <= mark <= size; the next block starts at
// base + size - free; size 0 means no arena (base is then null).
//
// Who marks and releases the arena, in the order an index build meets them:
//   1. m4init (start-up, or a table's cache configuration) takes the block and lays it
//      out through d4buffers_setup, which resets the arena, gives each buffered table
//      its cache memory, and sets the mark after the last table that may not lend its
//      memory, so that the memory above the mark can be borrowed;
//   2. i4reindex writes and lends the caches (d4lend_buffers), saves the whole arena
//      state (m4save) and, per index, i3build releases to the mark (m4release), takes
//      its level buffers and marks again (m4mark) above them;
//   3. the key sort (s4init) saves the state again, takes its plan above the mark and
//      marks after it; a plan that does not fit restores the saved state (m4restore)
//      before the next try, and s4free restores it when the sort ends;
//   4. i3build releases to its own mark between its memory attempts, and i4reindex
//      restores the state it saved (m4restore) and resumes the caches, whatever
//      happened. Nothing else moves free or mark.
ArenaState g_arena;

namespace {
void give_back() {
  if (g_arena.base != nullptr) u4sys->free(g_arena.base);
  g_arena = ArenaState{};
}
}  // namespace

int32_t m4init(int32_t wanted, int32_t minimum, int32_t step) {
  if (g_arena.size > 0) {
    if (d4flush_all() < 0) return -1;  // the tables' cache memory is about to go
    give_back();
  }
  g_arena.size = g_arena.free = g_arena.mark = 0;
  if (minimum > wanted || step <= 0) {
    step = 1;
    minimum = wanted;  // one attempt only
  }
  if (wanted <= 0) {
    d4buffers_setup();
    return 0;
  }
  if (minimum < 1) minimum = 1;  // a block of no bytes is no arena
  for (int64_t size = wanted; size >= minimum; size -= step) {
    void* block = u4sys->alloc(static_cast<size_t>(size));
    if (block == nullptr) continue;
    g_arena.base = static_cast<uint8_t*>(block);
    g_arena.size = g_arena.free = g_arena.mark = static_cast<int32_t>(size);
    d4buffers_setup();
    return g_arena.size;
  }
  d4buffers_setup();  // with no arena every table loses its cache
  return -2;
}

void m4save(ArenaState* area) { *area = g_arena; }
void m4restore(const ArenaState* area) { g_arena = *area; }
void m4reset() { g_arena.free = g_arena.mark = g_arena.size; }
void m4mark() { g_arena.mark = g_arena.free; }
void m4release() { g_arena.free = g_arena.mark; }

// Blocks of elements larger than one byte start 1 to 16 bytes past the fill point, on
// a 16-byte boundary from the base (a point already on one moves a whole 16).
void* m4alloc(int32_t count, uint16_t element_size) {
  if (count < 0) return nullptr;
  int64_t total = static_cast<int64_t>(count) * element_size;
  int32_t used = g_arena.size - g_arena.free;
  int32_t pad = element_size > 1 ? 16 - used % 16 : 0;
  if (total + pad > g_arena.free || g_arena.base == nullptr) return nullptr;
  g_arena.free -= static_cast<int32_t>(total + pad);
  return g_arena.base + used + pad;
}
