// Key sort: the memory plan in the arena, sorting a run through its pointer array (or,
// for a large run held in memory, in cache-sized chunks merged back in order), and
// giving everything back. It calls nothing of sort_merge.cpp, which collects the items
// and spools and merges the runs with these steps.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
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
  s3early_stop();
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
  if (s3plan(0) == 0) {
    s3early_start();
    return 0;
  }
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

void s4free() {
  SortState& s = S();
  s3early_stop();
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
  uint32_t count[8][256];  // on the stack: chunks of one sort may be ordered on several threads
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
void sort_entries(SortEntry* e, SortEntry* tmp, int32_t n, int offset, const uint8_t* items, size_t size, int length) {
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

// ---------------------------------------------------------------------------
// A large run held in memory (only an arena far above the fixed one of ixbuild holds
// one): sorting its pointers and handing the items out through them would visit the
// item storage in random order twice, once per tie while sorting and once per item
// while handing out, and every visit misses the processor's caches. Instead:
//   1. the items are cut into chunks of kChunk items (a few hundred KB each); each
//      chunk is sorted as above and copied in its order into a scratch area of the
//      run's size, taken beside the arena;
//   2. the sorted chunks are merged back into the item storage, which then holds the
//      items in order: pointer i addresses slot i, as it did before, and the hand-out
//      reads the storage front to back. The merge is cut into parts at splitter items,
//      so that the parts can be merged independently: each writes its own stretch.
// The order is the one s3sort gives, (key bytes, slot): a chunk holds a stretch of
// slots and keeps equal keys in slot order, and among equal keys the merge takes the
// lower chunk first.
//
// Threads: with s4threads(n > 1) step 1 runs on n - 1 workers while the keys are still
// being put (see Early below: each chunk as soon as it is full), and step 2 shares its
// parts among n threads, the calling one included. A worker only reads the item
// storage and writes its own chunk's entries and scratch stretch, or its own part of
// the item storage; it makes no call into the engine or the platform layer and touches
// no engine state. Every worker is joined before s3sort_large returns (or in s4free,
// when the sort is given up), so the engine is called from one thread only. When a
// thread cannot be started its share falls to the threads that run; the result does
// not depend on how many do.
//
// Memory beside the arena, for the time of the sort: the scratch area (n x item size
// bytes, from the platform layer like the arena), and per thread 2 x kChunk entries of 16 bytes (1 MB) plus a merge
// heap of at most kMaxChunks entries; about as much again as the item storage.
namespace {

constexpr int32_t kChunk = 32768;
constexpr int32_t kMaxChunks = 256;
constexpr int32_t kPartsPerThread = 4;
constexpr int32_t kSamples = 16;

// A splitter candidate: the item at of chunk, which holds weight items.
struct Sample {
  int32_t chunk, at, weight;
};

struct LargeSort {
  uint8_t* items = nullptr;    // the item storage
  uint8_t* scratch = nullptr;  // the sorted chunks, each at its own items' offset
  size_t size = 0;             // item size
  int key_length = 0;
  int32_t n = 0;
  int32_t chunk = 0;   // items per chunk
  int32_t chunks = 0;  // number of chunks
  int32_t parts = 0;
  // bounds[p * chunks + c]: where part p begins in chunk c (item index in scratch);
  // part p ends where part p + 1 begins, the last part at each chunk's end.
  int32_t* bounds = nullptr;
  std::atomic<int32_t> next{0};
};

int32_t chunk_begin(const LargeSort& L, int32_t c) { return c * L.chunk; }
int32_t chunk_end(const LargeSort& L, int32_t c) { return c + 1 == L.chunks ? L.n : (c + 1) * L.chunk; }
const uint8_t* scratch_item(const LargeSort& L, int32_t i) { return L.scratch + static_cast<size_t>(i) * L.size; }

// Step 1 for the chunk of items [b, end): its entries sorted, its items copied in that order to scratch.
void sort_chunk(const LargeSort& L, int32_t b, int32_t end, SortEntry* e) {
  const int32_t m = end - b;
  for (int32_t i = 0; i < m; i++) {
    uint32_t k = static_cast<uint32_t>(b + i);
    e[i] = SortEntry{s3head(L.items + k * L.size, 0, L.key_length), k, 0};
  }
  sort_entries(e, e + L.chunk, m, 0, L.items, L.size, L.key_length);
  uint8_t* out = L.scratch + static_cast<size_t>(b) * L.size;
  for (int32_t i = 0; i < m; i++) {
    if (i + 8 < m) __builtin_prefetch(L.items + e[i + 8].slot * L.size);
    std::memcpy(out + static_cast<size_t>(i) * L.size, L.items + e[i].slot * L.size, L.size);
  }
}

// The first item of chunk c in [lo, hi) whose key is above key (above: true) or not
// below it (above: false).
int32_t bound_in(const LargeSort& L, int32_t lo, int32_t hi, const uint8_t* key, bool above) {
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = s3compare(scratch_item(L, mid), key, L.key_length);
    if (c < 0 || (above && c == 0))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// One input of a part's merge: the next item of a chunk and its key bytes 0-23.
struct Cursor {
  uint64_t head[3];
  int32_t at, end, chunk;
};

void cursor_heads(const LargeSort& L, Cursor& k) { s3heads_of(scratch_item(L, k.at), L.key_length, k.head); }

inline bool cursor_before(const LargeSort& L, const Cursor& a, const Cursor& b) {
  if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
  if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
  if (a.head[2] != b.head[2]) return a.head[2] < b.head[2];
  if (L.key_length > 24) {
    int c = s3compare(scratch_item(L, a.at) + 24, scratch_item(L, b.at) + 24, L.key_length - 24);
    if (c != 0) return c < 0;
  }
  return a.chunk < b.chunk;
}

void sift_down(const LargeSort& L, Cursor* heap, int32_t count, int32_t i) {
  Cursor x = heap[i];
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= count) break;
    if (child + 1 < count && cursor_before(L, heap[child + 1], heap[child])) child++;
    if (!cursor_before(L, heap[child], x)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = x;
}

// Step 2 for part p: merges its stretch of every chunk into dest, where the part's
// items go in the item storage.
void merge_part(const LargeSort& L, int32_t p, Cursor* heap, uint8_t* dest) {
  int32_t count = 0;
  for (int32_t c = 0; c < L.chunks; c++) {
    int32_t from = L.bounds[p * L.chunks + c];
    int32_t to = p + 1 < L.parts ? L.bounds[(p + 1) * L.chunks + c] : chunk_end(L, c);
    if (from >= to) continue;
    Cursor& k = heap[count++];
    k.at = from;
    k.end = to;
    k.chunk = c;
    cursor_heads(L, k);
  }
  for (int32_t i = count / 2 - 1; i >= 0; i--) sift_down(L, heap, count, i);
  while (count > 0) {
    Cursor& top = heap[0];
    const uint8_t* item = scratch_item(L, top.at);
    std::memcpy(dest, item, L.size);
    dest += L.size;
    top.at++;
    if (top.at == top.end) {
      heap[0] = heap[--count];
      if (count > 0) sift_down(L, heap, count, 0);
      continue;
    }
    // The same chunk wins again while its next key equals the one just taken: every
    // other chunk's next key is above it, or equal and in a later chunk.
    const uint64_t h0 = top.head[0], h1 = top.head[1], h2 = top.head[2];
    cursor_heads(L, top);
    if (top.head[0] == h0 && top.head[1] == h1 && top.head[2] == h2 &&
        (L.key_length <= 24 || std::memcmp(item + L.size + 24, item + 24, static_cast<size_t>(L.key_length - 24)) == 0))
      continue;
    sift_down(L, heap, count, 0);
  }
}

// Where part p (1 .. parts - 1) begins in each chunk: at the splitter item s (chunk cs,
// index at), the items before it in the merged order are those with smaller keys, and
// those with equal keys in earlier chunks or before it in its own chunk.
void place_splitter(LargeSort& L, int32_t p, int32_t cs, int32_t at) {
  const uint8_t* key = scratch_item(L, at);
  for (int32_t c = 0; c < L.chunks; c++) {
    int32_t b = chunk_begin(L, c), e = chunk_end(L, c);
    L.bounds[p * L.chunks + c] = c == cs ? at : bound_in(L, b, e, key, c < cs);
  }
}

// Runs work(thread number) on up to threads threads, the calling one included.
template <typename Work>
void share(int32_t threads, Work work) {
  std::thread extra[64];
  int32_t started = 0;
  for (int32_t t = 1; t < threads && t <= 64; t++) {
    try {
      extra[started] = std::thread(work, t);
      started++;
    } catch (...) {
      break;  // no more threads: the ones running take the rest
    }
  }
  work(0);
  for (int32_t t = 0; t < started; t++) extra[t].join();
}

// Chunks sorted while the keys are still being put. With s4threads(n > 1) and a plan
// held in memory of at least S4LARGE_RUN items, s4init starts n - 1 workers that wait
// for chunks to fill; s4put hands each full chunk over (under the mutex, which orders
// the engine thread's writes of its items before the worker's reads), and the worker
// sorts it into the scratch area while the engine reads the next records. The engine
// thread never writes a chunk once handed over. s3sort_large hands over the rest,
// waits for every chunk, and stops and joins the workers before it merges; s4free
// does the same at any point, so no worker outlives its sort.
struct Early {
  bool active = false;
  std::mutex mutex;
  std::condition_variable wake;  // workers: a chunk is ready, or stop
  std::condition_variable done;  // engine thread: a chunk is sorted
  int32_t ready = 0;             // chunks [0, ready) may be sorted
  int32_t taken = 0;             // chunks a worker has begun
  int32_t sorted = 0;            // chunks finished
  int32_t final_n = -1;          // the items of the run, once known
  bool stop = false;
  LargeSort* L = nullptr;
  SortEntry* entries = nullptr;  // 2 x chunk per worker
  std::thread workers[64];
  int32_t started = 0;
};
Early g_early;

void early_work(int32_t t) {
  Early& w = g_early;
  SortEntry* e = w.entries + static_cast<size_t>(t) * 2 * static_cast<size_t>(w.L->chunk);
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.wake.wait(lock, [] { return g_early.stop || g_early.taken < g_early.ready; });
    if (w.taken >= w.ready) return;  // stopped with nothing left
    const int32_t c = w.taken++;
    const int32_t b = c * w.L->chunk;
    int32_t end = b + w.L->chunk;
    if (w.final_n >= 0 && end > w.final_n) end = w.final_n;
    lock.unlock();
    sort_chunk(*w.L, b, end, e);
    lock.lock();
    w.sorted++;
    w.done.notify_all();
  }
}

// Stops and joins the workers and gives their memory back (the scratch area only
// when keep_scratch is false).
void early_stop(bool keep_scratch) {
  Early& w = g_early;
  if (!w.active) return;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stop = true;
  }
  w.wake.notify_all();
  for (int32_t t = 0; t < w.started; t++) w.workers[t].join();
  if (!keep_scratch && w.L->scratch != nullptr) u4sys->free(w.L->scratch);
  std::free(w.entries);
  delete w.L;
  w.L = nullptr;
  w.entries = nullptr;
  w.started = 0;
  w.active = false;
}

}  // namespace

// Starts the workers for a plan held in memory, when it is large and threads allow.
void s3early_start() {
  SortState& s = S();
  Early& w = g_early;
  if (w.active || g_s4.threads < 2 || s.count < S4LARGE_RUN) return;
  auto* L = new (std::nothrow) LargeSort;
  if (L == nullptr) return;
  L->items = s.items;
  L->size = static_cast<size_t>(s.item_size);
  L->key_length = s.key_length;
  L->chunk =
      std::max<int32_t>(kChunk, static_cast<int32_t>((static_cast<int64_t>(s.count) + kMaxChunks - 1) / kMaxChunks));
  const int32_t workers = g_s4.threads - 1;
  L->scratch = static_cast<uint8_t*>(u4sys->alloc(static_cast<size_t>(s.count) * L->size));
  w.entries = static_cast<SortEntry*>(
      std::malloc(static_cast<size_t>(workers) * 2 * static_cast<size_t>(L->chunk) * sizeof(SortEntry)));
  w.L = L;
  w.ready = w.taken = w.sorted = 0;
  w.final_n = -1;
  w.stop = false;
  w.started = 0;
  w.active = true;
  if (L->scratch != nullptr && w.entries != nullptr) {
    for (int32_t t = 0; t < workers; t++) {
      try {
        w.workers[w.started] = std::thread(early_work, w.started);
        w.started++;
      } catch (...) {
        break;
      }
    }
  }
  if (w.started == 0) early_stop(false);
}

void s3early_stop() { early_stop(false); }

bool s3sorting_early() { return g_early.active; }

void s3early_put(int32_t in_memory) {
  Early& w = g_early;
  if (in_memory % w.L->chunk != 0) return;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.ready = in_memory / w.L->chunk;
  }
  w.wake.notify_one();
}

void s4threads(int16_t threads) { g_s4.threads = threads < 1 ? 1 : threads > 64 ? 64 : threads; }

bool s3sort_large(int32_t n) {
  SortState& s = S();
  LargeSort L;
  L.items = s.items;
  L.size = static_cast<size_t>(s.item_size);
  L.key_length = s.key_length;
  L.n = n;
  uint8_t* early_scratch = nullptr;
  if (g_early.active) {
    // Hand over the chunks still open, the last one ending at n, and wait for them all.
    Early& w = g_early;
    L.chunk = w.L->chunk;
    L.chunks = static_cast<int32_t>((static_cast<int64_t>(n) + L.chunk - 1) / L.chunk);
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.final_n = n;
      w.ready = L.chunks;
      w.wake.notify_all();
      w.done.wait(lock, [&L] { return g_early.sorted >= L.chunks; });
    }
    early_scratch = w.L->scratch;
    early_stop(true);
  } else {
    L.chunk = std::max<int32_t>(kChunk, static_cast<int32_t>((static_cast<int64_t>(n) + kMaxChunks - 1) / kMaxChunks));
    L.chunks = static_cast<int32_t>((static_cast<int64_t>(n) + L.chunk - 1) / L.chunk);
  }
  const int32_t threads = std::min<int32_t>(g_s4.threads, L.chunks);
  L.parts = threads > 1 ? threads * kPartsPerThread : 1;
  const size_t entries_each = 2 * static_cast<size_t>(L.chunk);
  const size_t heap_each = static_cast<size_t>(L.chunks);
  L.scratch =
      early_scratch != nullptr ? early_scratch : static_cast<uint8_t*>(u4sys->alloc(static_cast<size_t>(n) * L.size));
  auto* entries = static_cast<SortEntry*>(std::malloc(threads * entries_each * sizeof(SortEntry)));
  auto* heaps = static_cast<Cursor*>(std::malloc(threads * heap_each * sizeof(Cursor)));
  L.bounds = static_cast<int32_t*>(std::malloc(static_cast<size_t>(L.parts) * L.chunks * sizeof(int32_t)));
  auto* samples = static_cast<Sample*>(std::malloc(static_cast<size_t>(L.chunks) * kSamples * sizeof(Sample)));
  bool ok = L.scratch != nullptr && entries != nullptr && heaps != nullptr && L.bounds != nullptr && samples != nullptr;
  if (ok) {
    if (early_scratch != nullptr) L.next = L.chunks;  // every chunk is sorted already
    share(threads, [&L, entries, entries_each](int32_t t) {
      SortEntry* e = entries + t * entries_each;
      for (int32_t c; (c = L.next.fetch_add(1)) < L.chunks;) sort_chunk(L, chunk_begin(L, c), chunk_end(L, c), e);
    });
    // Splitters: kSamples items evenly spread over each chunk, ordered as the merge
    // orders them (key bytes, then chunk, then place), each standing for its share of
    // its chunk; part p begins at the sample where p / parts of the items are behind.
    for (int32_t c = 0; c < L.chunks; c++) L.bounds[c] = chunk_begin(L, c);
    int32_t count = 0;
    for (int32_t c = 0; c < L.chunks; c++) {
      const int32_t b = chunk_begin(L, c), m = chunk_end(L, c) - b;
      for (int32_t k = 0; k < kSamples; k++)
        samples[count++] = Sample{c, b + static_cast<int32_t>(int64_t{m} * k / kSamples), m};
    }
    std::sort(samples, samples + count, [&L](const Sample& x, const Sample& y) {
      int c = s3compare(scratch_item(L, x.at), scratch_item(L, y.at), L.key_length);
      if (c != 0) return c < 0;
      return x.chunk != y.chunk ? x.chunk < y.chunk : x.at < y.at;
    });
    int64_t behind = 0;
    int32_t i = 0;
    for (int32_t p = 1; p < L.parts; p++) {
      const int64_t target = static_cast<int64_t>(n) * p / L.parts;
      while (i + 1 < count && behind + samples[i].weight / kSamples < target) behind += samples[i++].weight / kSamples;
      place_splitter(L, p, samples[i].chunk, samples[i].at);
    }
    L.next = 0;
    share(threads, [&L, heaps, heap_each](int32_t t) {
      Cursor* heap = heaps + t * heap_each;
      for (int32_t p; (p = L.next.fetch_add(1)) < L.parts;) {
        int64_t start = 0;
        for (int32_t c = 0; c < L.chunks; c++) start += L.bounds[p * L.chunks + c] - chunk_begin(L, c);
        merge_part(L, p, heap, L.items + static_cast<size_t>(start) * L.size);
      }
    });
    for (int32_t i = 0; i <= n; i++) s.pointers[i] = static_cast<uint32_t>(i);
    std::memset(s.items + static_cast<size_t>(n) * L.size, 0xFF, static_cast<size_t>(L.key_length));
  }
  if (L.scratch != nullptr) u4sys->free(L.scratch);
  std::free(entries);
  std::free(heaps);
  std::free(L.bounds);
  std::free(samples);
  return ok;
}
