// The place of one entry, found by key and record number in one descent of the tree,
// without walking the entries of an equal key: what adding, removing and finding an
// entry share.
// The descent reads block geometry and entry counts through search.cpp's steps, and
// search.cpp's go finds a whole key's entry through i3place: one descent, both ways.
#include <cstring>

#include "index/index_internal.h"

// Order. Entries stand in key order; among equal keys, in ascending record number
// order, the order a build gives and the one maintenance keeps. A branch entry holds
// only a key (the largest of its subtree) and no record number, so the record numbers
// under an equal key are found in the subtrees themselves:
//   - a first descent takes, in every branch, the first subtree whose separator is
//     greater than the key (the last child when there is none): a new record, the most
//     frequent case, goes after every entry of its key, and its place is there;
//   - when that descent ends on the first entry of a leaf and the subtree before it ends
//     with the same key, the place may lie further left: a second descent takes, in every
//     branch, among the subtrees whose separator equals the key, the first whose last
//     entry is not below (key, record), found by a binary search that reads the last
//     entry of each subtree it tries.
// Files written by other programs may hold equal keys in the order they were added;
// both descents still end between two entries that stand in order around (key, record),
// so that an entry added there keeps the tree sound, and an entry not found there is
// looked for by a walk over its key's entries (see i3remove and i3go).

namespace {

constexpr int kDeepest = 64;  // no sound tree of 512-byte blocks comes near this

struct Target {
  const uint8_t* key;
  uint32_t record;
};

int compare_keys(const I3Geometry& g, const uint8_t* a, const uint8_t* b) {
  if (g.key_type != 0) {
    const double x = u4getdouble(a), y = u4getdouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = std::memcmp(a, b, static_cast<size_t>(g.key_length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// An entry of a leaf against the target, key first, then record number.
int compare_entry(const I3Geometry& g, const uint8_t* entry, const Target& t) {
  const int c = compare_keys(g, entry + I4E_KEY, t.key);
  if (c != 0) return c;
  const uint32_t r = u4get32(entry + I4E_RECORD);
  return r < t.record ? -1 : r > t.record ? 1 : 0;
}

// In the branch image: the first separator among entries [from, count) that is not
// below the key (strictly above it when above is set); count when there is none.
int32_t first_separator(const I3Geometry& g, const uint8_t* image, int32_t from, int32_t count, const uint8_t* key,
                        bool above) {
  int32_t lo = from, hi = count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = compare_keys(g, b3entry_at(const_cast<uint8_t*>(image), mid, g.entry_size) + I4E_KEY, key);
    if (above ? c > 0 : c >= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

enum Probe { kProbeFailed = -1, kProbeBelow = 0, kProbeNotBelow = 1, kProbeOdd = 2 };

// Whether the last entry of the subtree under entry i of the path head is below the
// target. The path comes back as it was (the blocks read stay cached on the spare chain).
Probe last_below(int16_t index, const I3Geometry& g, int32_t i, const Target& t) {
  BlockBuffer* b = b3path_head(index);
  const int16_t saved = b->position;
  b->position = static_cast<int16_t>(i);
  int levels = 0;
  Probe result = kProbeOdd;
  for (;;) {
    const int16_t r = b4down(index, 1);
    if (r == B4NO_CHILD) break;
    if (r < 0) {
      result = kProbeFailed;
      break;
    }
    if (++levels > kDeepest) break;
  }
  if (result != kProbeFailed && levels > 0 && levels <= kDeepest) {
    BlockBuffer* leaf = b3path_head(index);
    const int32_t count = i3count(g, leaf->image);
    // An empty leaf below a branch (no sound tree has one) leaves the order unknown.
    if (count > 0)
      result = compare_entry(g, b3entry_at(leaf->image, count - 1, g.entry_size), t) < 0 ? kProbeBelow
                                                                                          : kProbeNotBelow;
  }
  for (int k = 0; k < levels; k++) b4up(index);
  b3path_head(index)->position = saved;
  return result;
}

// One descent from the root to a leaf; probing selects the second kind (see above).
// The leaf's position is the first entry not below the target. I3AT_ENTRY when that
// entry is the target's, I3AT_PLACE otherwise; I3AT_UNSURE when the first kind ends on
// a leaf's first entry after a subtree ending with the same key, or when the tree is
// not sound enough to say; -1 on failure.
int16_t descend(int16_t index, const I3Geometry& g, const Target& t, bool probing) {
  while (b4up(index) >= 0) {
  }
  if (i3index(index)->path_head < 0 && b4down(index, -1) < 0) return -1;
  for (int depth = 0;; depth++) {
    if (depth > kDeepest) return I3AT_UNSURE;
    BlockBuffer* b = b3path_head(index);
    const int32_t count = i3count(g, b->image);
    if (b3is_leaf(b->image)) {
      int32_t lo = 0, hi = count;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (compare_entry(g, b3entry_at(b->image, mid, g.entry_size), t) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      b->position = static_cast<int16_t>(lo);
      if (lo < count && compare_entry(g, b3entry_at(b->image, lo, g.entry_size), t) == 0) return I3AT_ENTRY;
      if (lo > 0 || probing) return I3AT_PLACE;
      // On a leaf's first entry: the entry before it is the last of the subtree left of
      // the nearest block above that does not stand on its first entry, and that
      // subtree's separator tells whether it may hold the key.
      for (int16_t h = b->next; h >= 0; h = b3buffer(h)->next) {
        const BlockBuffer* parent = b3buffer(h);
        if (parent->position <= 0) continue;
        const uint8_t* before = b3entry_at(const_cast<uint8_t*>(parent->image), parent->position - 1, g.entry_size);
        return compare_keys(g, before + I4E_KEY, t.key) < 0 ? I3AT_PLACE : I3AT_UNSURE;
      }
      return I3AT_PLACE;  // the first entry of the index
    }
    const int32_t above = first_separator(g, b->image, 0, count, t.key, true);
    int32_t c = above;
    if (probing) {
      int32_t lo = first_separator(g, b->image, 0, above, t.key, false), hi = above;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const Probe p = last_below(index, g, mid, t);
        if (p == kProbeFailed) return -1;
        if (p == kProbeOdd) return I3AT_UNSURE;
        if (p == kProbeBelow)
          lo = mid + 1;
        else
          hi = mid;
      }
      c = lo;
    }
    b = b3path_head(index);
    b->position = static_cast<int16_t>(c);
    const int16_t r = b4down(index, -1);
    if (r == B4NO_CHILD) return I3AT_UNSURE;
    if (r < 0) return -1;
  }
}

}  // namespace

int16_t i3place(int16_t index, const uint8_t* key, int32_t record) {
  const int16_t rc = i4lock(index, g_engine.settings.lock_wait);
  if (rc < 0) return rc;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  const Target t{key, static_cast<uint32_t>(record)};
  const int16_t r = descend(index, g, t, false);
  if (r != I3AT_UNSURE) return r;
  return descend(index, g, t, true);
}
