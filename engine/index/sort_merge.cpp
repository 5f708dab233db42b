// Key sort: collecting items, writing sorted runs to the spool file and handing the
// items out in order, from memory or by merging the runs back from the spool file.
#include <cassert>
#include <cstring>

#include "index/sort.h"

namespace {
SortState& S() { return g_s4.sort; }

uint8_t* slot(const SortState& s, uint32_t k) {
  return s.items + static_cast<size_t>(k) * static_cast<size_t>(s.item_size);
}

// Puts the items into the order of their pointers, in place: each cycle of the
// permutation is walked once, its first item parked in the spare slot. Afterwards
// slot i holds the i-th item and pointer i addresses slot i again.
void s3order(int32_t n) {
  SortState& s = S();
  const size_t size = static_cast<size_t>(s.item_size);
  uint32_t* p = s.pointers;
  const uint32_t spare = static_cast<uint32_t>(s.per_run);
  for (uint32_t d = 0; d < static_cast<uint32_t>(n); d++) {
    if (p[d] == d) continue;
    uint32_t hole = p[d];  // its item, the d-th, is parked until slot d is free
    std::memcpy(slot(s, spare), slot(s, hole), size);
    p[d] = spare;
    for (;;) {
      uint32_t from = p[hole];  // the item that belongs in slot hole
      p[hole] = hole;
      if (from == spare) {
        std::memcpy(slot(s, hole), slot(s, spare), size);
        break;
      }
      std::memcpy(slot(s, hole), slot(s, from), size);
      hole = from;
    }
  }
}

// True when run a's current item comes before run b's: by key bytes, and among equal
// keys the lower run number first (it holds the earlier records). A run that is used
// up comes after every live one.
inline bool before(const SortState& s, int16_t a, int16_t b) {
  const uint64_t* x = s.head[a];
  const uint64_t* y = s.head[b];
  if (x[0] != y[0]) return x[0] < y[0];
  if (x[1] != y[1]) return x[1] < y[1];
  if (x[2] != y[2]) return x[2] < y[2];
  const SortRun& ra = s.runs[a];
  const SortRun& rb = s.runs[b];
  if (ra.live != rb.live) return ra.live != 0;
  if (ra.live && s.key_length > 24) {
    int c = s3compare(s.items + ra.current + 24, s.items + rb.current + 24, s.key_length - 24);
    if (c != 0) return c < 0;
  }
  return a < b;
}

// Keeps run r's cached key bytes in step with its current item.
void s3heads(int16_t r) {
  SortState& s = S();
  const SortRun& d = s.runs[r];
  uint64_t* h = s.head[r];
  h[3] = (d.live ? 0u : 65536u) + static_cast<uint64_t>(r);
  if (!d.live) {
    h[0] = h[1] = h[2] = UINT64_MAX;
    return;
  }
  s3heads_of(s.items + d.current, s.key_length, h);
}

// The merge chooses the smallest current item by a tournament (loser) tree over the
// runs: leaf r sits at node merge_runs + r, internal node k keeps the loser of the
// match between its children, tree[0] the overall winner. Picking the smallest costs
// log2(runs) comparisons instead of a scan over all runs; the ties are decided as a
// scan in run order would decide them, so the order handed out is the same.
void s3tree_build() {
  SortState& s = S();
  const int k = s.merge_runs;
  for (int16_t r = 0; r < k; r++) s3heads(r);
  int16_t winner[2 * S4MAX_RUNS];
  for (int r = 0; r < k; r++) winner[k + r] = static_cast<int16_t>(r);
  for (int node = k - 1; node >= 1; node--) {
    int16_t a = winner[2 * node], b = winner[2 * node + 1];
    if (before(s, a, b)) {
      winner[node] = a;
      s.tree[node] = b;
    } else {
      winner[node] = b;
      s.tree[node] = a;
    }
    std::memcpy(s.tree_head[node], s.head[s.tree[node]], sizeof s.tree_head[node]);
  }
  s.tree[0] = k > 1 ? winner[1] : 0;
  s.tree_built = 1;
}

// Run r's current item changed (handed out, reloaded or used up): replay its matches.
// The cached key bytes decide almost every match; equal ones go to before().
void s3tree_replay(int16_t r) {
  SortState& s = S();
  int16_t winner = r;
  uint64_t w0 = s.head[r][0], w1 = s.head[r][1], w2 = s.head[r][2], w3 = s.head[r][3];
  // Keys of up to 24 bytes are whole in the cached bytes: equal ones are decided by the
  // tie-break word as before() decides them, with no call.
  const bool whole = s.key_length <= 24;
  for (int node = (s.merge_runs + r) / 2; node >= 1; node /= 2) {
    uint64_t* h = s.tree_head[node];
    bool loser_first;
    if (h[0] != w0)
      loser_first = h[0] < w0;
    else if (h[1] != w1)
      loser_first = h[1] < w1;
    else if (h[2] != w2)
      loser_first = h[2] < w2;
    else if (whole)
      loser_first = h[3] < w3;
    else
      loser_first = before(s, s.tree[node], winner);
    if (loser_first) {
      int16_t t = s.tree[node];
      s.tree[node] = winner;
      winner = t;
      uint64_t t0 = h[0], t1 = h[1], t2 = h[2], t3 = h[3];
      h[0] = w0;
      h[1] = w1;
      h[2] = w2;
      h[3] = w3;
      w0 = t0;
      w1 = t1;
      w2 = t2;
      w3 = t3;
    }
  }
  s.tree[0] = winner;
}
}  // namespace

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
  if (s3sorting_early()) s3early_put(s.in_memory);
  return 0;
}

int16_t s3spool(int32_t n, int16_t final_run) {
  SortState& s = S();
  s.written++;
  // Everything fitted: a large run is put into order in place, else sorted by pointers.
  const bool in_place = final_run && s.written == 1 && (n >= S4LARGE_RUN || s3sorting_early()) && s3sort_large(n);
  if (!in_place) s3sort(n);
  if (final_run && s.written == 1) {  // hand out from memory
    s.planned = 0;
    s.per_run = n;
    return 0;
  }
  if (final_run) s.last = 0;
  if (s.written > s.planned) {
    u4error(E4RUNS);
    s4free();
    return -1;
  }
  if (s.written == 1) {
    std::memcpy(s.name, "T4", 3);
    s.file = u4tempfile(s.name);
    if (s.file < 0) {
      s4free();
      return -1;
    }
    if (u4sys->seek(s.file, 0) != 0) {
      u4error(E4SEEK);
      s4free();
      return -1;
    }
  }
  s3order(n);
  if (u4write(s.file, s.items, n * s.item_size) < 0) {
    s4free();
    return -1;
  }
  if (!final_run) return 0;

  s.planned = s.written;
  s.merge_size = s.run_size / s.planned / s.item_size * s.item_size;
  if (s.merge_size < s.item_size) {
    // Freed before the report: 900 is an internal failure, after which an application's
    // hook may end the program at once, and no spool file may stay behind.
    s4free();
    u4error(E4MEMORY, "Reindexing a File");
    return -1;
  }
  s.merge_runs = s.planned;
  s.tree_built = 0;
  for (int16_t i = 0; i < s.merge_runs; i++) {
    s.runs[i] = SortRun{0, 0, 0, i, 1};
    if (s3load(i) < 0) return -1;
  }
  return s.planned;
}

// Descriptors stay at their run number; a used-up run is marked dead (and the runs
// still planned counted down) instead of being moved out of the array.
int16_t s3load(int16_t i) {
  SortState& s = S();
  SortRun& d = s.runs[i];
  if (d.bytes_read >= s.run_size) {
    if (d.live && s.planned > 0) {
      d.live = 0;
      s.planned--;
    }
    d.current = d.end;
    return 0;
  }
  d.current = static_cast<uint32_t>(d.run) * static_cast<uint32_t>(s.merge_size);
  int32_t amount = s.run_size - d.bytes_read;
  if (amount > s.merge_size) amount = s.merge_size;
  int64_t at = static_cast<int64_t>(d.run) * s.run_size + d.bytes_read;
  if (u4sys->seek(s.file, at) != at) {
    u4error(E4SEEK);
    s4free();
    return -1;
  }
  int32_t got = u4read(s.file, s.items + d.current, amount);
  if (got < 0) {
    s4free();
    return -1;
  }
  if (got % s.item_size != 0) {
    u4error(E4READ, "Temporary Spool File:", s.name);
    s4free();
    return -1;
  }
  if (got == s.merge_size) {
    d.bytes_read += got;
  } else {  // the run ended early: the last run is shorter than the others
    d.bytes_read = s.run_size;
    if (got == 0) return s3load(i);
  }
  d.end = d.current + static_cast<uint32_t>(got);
  return 0;
}

int16_t s4get(uint8_t** item) {
  SortState& s = S();
  *item = nullptr;
  if (s.pointers == nullptr) return 0;  // finished, freed, or never planned
  if (s.first) {
    s.first = 0;
    if (s3spool(s.in_memory, 1) < 0) return -1;
    s.in_memory = 0;
  }
  if (s.planned < 0) return 0;
  if (s.planned == 0) {
    if (s.in_memory < s.per_run) {
      *item = slot(s, s.pointers[s.in_memory]);
      s.in_memory++;
    } else {
      s4free();
    }
    return 0;
  }
  if (!s.tree_built) {
    s3tree_build();
  } else {
    // The run just handed out from wins again, with no match replayed, when its next
    // item has the same key: every other run's current item was behind the one handed
    // out, and among equal keys the lower run number comes first.
    SortRun& d = s.runs[s.last];
    bool reloaded = d.current >= d.end;
    if (reloaded && s3load(s.last) < 0) return -1;
    uint64_t* h = s.head[s.last];
    const uint64_t before_0 = h[0], before_1 = h[1], before_2 = h[2];
    s3heads(s.last);
    bool same = !reloaded && d.live && h[0] == before_0 && h[1] == before_1 && h[2] == before_2 &&
                (s.key_length <= 24 || std::memcmp(s.items + d.current + 24, s.items + d.current - s.item_size + 24,
                                                   static_cast<size_t>(s.key_length - 24)) == 0);
    if (!same) s3tree_replay(s.last);
  }
  if (s.planned <= 0) {
    s4free();
    return 0;
  }
  int16_t w = s.tree[0];
  assert(s.runs[w].live && s.runs[w].current < s.runs[w].end);
  *item = s.items + s.runs[w].current;
  s.runs[w].current += static_cast<uint32_t>(s.item_size);
  s.last = w;
  return 0;
}
