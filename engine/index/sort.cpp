// Key sort: the memory plan in the arena, collecting items, sorting a run through its
// pointer array, and giving everything back.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "index/sort.h"

namespace {
SortState& S() { return g_s4.sort; }
}  // namespace

// Plans of fewer runs come first, so the sort spools only when it must. Each failed
// plan is undone by restoring the arena state saved on entry.
int16_t s4init(int32_t count, int16_t key_length, int16_t extra) {
  assert(count >= 0 && key_length > 0 && extra >= 4);
  SortState& s = S();
  if (s.file >= 0) {  // a spool file left by a sort that was never freed goes first
    u4close(s.file);
    s.file = -1;
    u4remove(s.name);
  }
  m4save(&s.saved);
  s.saved_arena = 1;
  s.count = count;
  s.key_length = key_length;
  s.item_size = static_cast<int16_t>(key_length + extra);
  s.first = 1;
  s.file = -1;
  s.in_memory = 0;
  s.tree_built = 0;
  if (s3plan(0) == 0) return 0;
  for (int16_t r = 2; r <= S4MAX_RUNS; r++) {
    m4restore(&s.saved);
    if (s3plan(r) == 0) return r;
  }
  s4free();
  return -2;
}

// The three blocks in the order the plan counts them. A plan whose byte count cannot
// even be expressed in 32 bits cannot fit an arena, and is refused before m4alloc.
int16_t s3plan(int16_t runs) {
  SortState& s = S();
  s.written = 0;
  s.planned = runs;
  s.pointers = nullptr;
  s.runs = nullptr;
  s.items = nullptr;
  int32_t count = s.count;
  s.per_run = runs <= 1 ? count : static_cast<int32_t>((static_cast<int64_t>(count) + runs - 1) / runs);
  int64_t slots = static_cast<int64_t>(s.per_run) + 1;
  if (slots * s.item_size > INT32_MAX) return -1;
  s.run_size = s.per_run * s.item_size;
  auto* pointers = static_cast<uint32_t*>(m4alloc(static_cast<int32_t>(slots), 4));
  if (pointers == nullptr) return -1;
  auto* descriptors = static_cast<SortRun*>(m4alloc(runs, static_cast<uint16_t>(sizeof(SortRun))));
  if (descriptors == nullptr) return -1;
  auto* items = static_cast<uint8_t*>(m4alloc(static_cast<int32_t>(slots), static_cast<uint16_t>(s.item_size)));
  if (items == nullptr) return -1;
  for (int64_t i = 0; i < slots; i++) pointers[i] = static_cast<uint32_t>(i);
  s.pointers = pointers;
  s.runs = descriptors;
  s.items = items;
  m4mark();
  return 0;
}

int16_t s4put(const uint8_t* key, const int32_t* record) {
  SortState& s = S();
  assert(s.pointers != nullptr);
  if (s.in_memory == s.per_run) {
    if (s3spool(s.per_run, 0) < 0) return -1;
    s.in_memory = 0;
  }
  uint8_t* slot = s.items + static_cast<size_t>(s.pointers[s.in_memory]) * static_cast<size_t>(s.item_size);
  std::memcpy(slot, key, static_cast<size_t>(s.key_length));
  u4put32(slot + s.key_length, static_cast<uint32_t>(*record));
  for (int i = s.key_length + 4; i < s.item_size; i++) slot[i] = 0;
  s.in_memory++;
  return 0;
}

void s4free() {
  SortState& s = S();
  if (s.file >= 0) {
    u4close(s.file);
    s.file = -1;
    u4remove(s.name);
  }
  if (s.saved_arena) {
    m4restore(&s.saved);
    s.saved_arena = 0;
  }
  s.pointers = nullptr;
  s.runs = nullptr;
  s.items = nullptr;
  s.planned = -1;
}

// Items are ordered by their key bytes and, among equal keys, by slot: the slot order
// is the order in which they were put. That is a total order over distinct items, so
// any correct sort gives the one result. The slot after the last item gets the 0xFF
// sentinel key that a sentinel-scanning quicksort would rely on, so the storage looks
// the same whichever sort ran.
//
// The sort proper works on a side array of (8 key bytes as a big-endian number, slot)
// pairs: first by bytes 0-7 and slot; then each group of equal bytes 0-7 again by
// bytes 8-15 and slot, and so on to the end of the key. The side array and its
// scratch half live outside the arena (32 bytes per item, kept between runs); when
// they cannot be had, the pointers are sorted directly with a word-at-a-time
// comparison of the items.
namespace {

struct SortEntry {
  uint64_t head;  // key bytes [offset, offset + 8), zero beyond the key
  uint32_t slot;
  uint32_t unused;
};

SortEntry* g_entries = nullptr;
size_t g_entry_count = 0;

inline bool entry_before(const SortEntry& a, const SortEntry& b) {
  return a.head != b.head ? a.head < b.head : a.slot < b.slot;
}

// Orders e[0 .. n) by (head, slot), given them in slot order: a radix sort on the
// head, byte by byte from the least significant, is stable and so keeps equal heads in
// slot order; bytes that are the same in every entry are skipped. Small groups are
// sorted by insertion. tmp holds n entries.
void order_entries(SortEntry* e, SortEntry* tmp, int32_t n) {
  if (n < 48) {
    for (int32_t i = 1; i < n; i++) {
      SortEntry x = e[i];
      int32_t j = i;
      for (; j > 0 && entry_before(x, e[j - 1]); j--) e[j] = e[j - 1];
      e[j] = x;
    }
    return;
  }
  static uint32_t count[8][256];
  std::memset(count, 0, sizeof count);
  for (int32_t i = 0; i < n; i++) {
    uint64_t h = e[i].head;
    for (int b = 0; b < 8; b++) count[b][(h >> (8 * b)) & 0xFF]++;
  }
  SortEntry* from = e;
  SortEntry* to = tmp;
  for (int b = 0; b < 8; b++) {
    uint32_t* c = count[b];
    if (c[(from[0].head >> (8 * b)) & 0xFF] == static_cast<uint32_t>(n)) continue;
    uint32_t at = 0;
    for (int v = 0; v < 256; v++) {
      uint32_t k = c[v];
      c[v] = at;
      at += k;
    }
    for (int32_t i = 0; i < n; i++) to[c[(from[i].head >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != e) std::memcpy(e, from, static_cast<size_t>(n) * sizeof(SortEntry));
}

// e[0 .. n) hold key bytes [offset, offset + 8) and are in slot order.
void sort_entries(SortEntry* e, SortEntry* tmp, int32_t n, int offset, const uint8_t* items, size_t size,
                  int length) {
  order_entries(e, tmp, n);
  int next = offset + 8;
  if (next >= length) return;
  for (int32_t i = 0; i < n;) {
    int32_t j = i + 1;
    while (j < n && e[j].head == e[i].head) j++;
    if (j - i > 1) {
      // Already in slot order: done when the rest of every key is the same.
      const uint8_t* first = items + e[i].slot * size + next;
      const size_t rest = static_cast<size_t>(length - next);
      int32_t k = i + 1;
      while (k < j && std::memcmp(items + e[k].slot * size + next, first, rest) == 0) k++;
      if (k < j) {
        for (k = i; k < j; k++) e[k].head = s3head(items + e[k].slot * size, next, length);
        sort_entries(e + i, tmp, j - i, next, items, size, length);
      }
    }
    i = j;
  }
}

}  // namespace

void s3sort(int32_t n) {
  SortState& s = S();
  const size_t size = static_cast<size_t>(s.item_size);
  const int kl = s.key_length;
  uint8_t* items = s.items;
  std::memset(items + static_cast<size_t>(s.pointers[n]) * size, 0xFF, static_cast<size_t>(kl));
  if (static_cast<size_t>(n) > g_entry_count) {
    void* more = std::realloc(g_entries, 2 * static_cast<size_t>(n) * sizeof(SortEntry));
    if (more != nullptr) {
      g_entries = static_cast<SortEntry*>(more);
      g_entry_count = static_cast<size_t>(n);
    }
  }
  if (static_cast<size_t>(n) <= g_entry_count) {
    // Pointers hold slots in put order here (a fresh run), or any order: start from
    // slot order, which the stable passes rely on.
    for (int32_t i = 0; i < n; i++) {
      uint32_t k = s.pointers[i];
      g_entries[i] = SortEntry{s3head(items + k * size, 0, kl), k, 0};
    }
    auto by_slot = [](const SortEntry& a, const SortEntry& b) { return a.slot < b.slot; };
    if (!std::is_sorted(g_entries, g_entries + n, by_slot)) std::sort(g_entries, g_entries + n, by_slot);
    sort_entries(g_entries, g_entries + g_entry_count, n, 0, items, size, kl);
    for (int32_t i = 0; i < n; i++) s.pointers[i] = g_entries[i].slot;
    return;
  }
  std::sort(s.pointers, s.pointers + n, [items, size, kl](uint32_t a, uint32_t b) {
    int c = s3compare(items + a * size, items + b * size, kl);
    return c < 0 || (c == 0 && a < b);
  });
}
