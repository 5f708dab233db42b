// Key search and skipping: comparing keys, binary search within a block, seeking from
// the root down, the first and last key, skipping forward and backward through the
// tree, and positioning on the entry of a key and record number.
#include <cstring>

#include "index/index_internal.h"

// Positions: the path head is the current block and its position the current entry. In
// a leaf, 0 <= position < key count is a key. Past the end: the leaf's position is key
// count + 1 (a seek found nothing greater), or the path was walked up to the root and
// the root's position raised beyond its last entry (a forward skip ran out of keys).

namespace {

uint8_t* entry_of(BlockBuffer* b, const I3Geometry& g, int32_t i) { return b3entry_at(b->image, i, g.entry_size); }

int16_t compare_numbers(const uint8_t* a, const uint8_t* b) {
  double x = u4getdouble(a), y = u4getdouble(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

int16_t compare_bytes(const uint8_t* a, const uint8_t* b, int16_t n) {
  int c = std::memcmp(a, b, static_cast<size_t>(n));
  return static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// Compare length of a character search key: the text length (up to its zero byte) at
// most the key length, or exactly the length asked for.
int16_t search_length(const I3Geometry& g, const uint8_t* key, int16_t length) {
  if (g.key_type != 0) return g.key_length;
  if (length > 0) return length < g.key_length ? length : g.key_length;
  int16_t n = 0;
  while (n < g.key_length && key[n] != 0) n++;
  return n;
}

// The binary search of b4search over n compared bytes.
int16_t search_block(int16_t index, const I3Geometry& g, const uint8_t* key, int16_t n) {
  BlockBuffer* b = b3path_head(index);
  int32_t count = i3count(g, b->image);
  int32_t lo = -1, hi = count;
  if (count == 0) {
    b->position = 0;
    return 3;
  }
  for (;;) {
    int32_t mid = (lo + hi) / 2;
    const uint8_t* k = entry_of(b, g, mid) + I4E_KEY;
    int16_t c = g.key_type == 0 ? compare_bytes(key, k, n) : compare_numbers(key, k);
    if (c == 0) {
      if (lo + 1 >= mid) {
        b->position = static_cast<int16_t>(mid);
        return n == g.key_length ? 0 : 1;
      }
      hi = mid + 1;  // narrow towards the first equal key
    } else if (c < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (hi - 1 > lo) continue;
    if (lo < count - 1) {
      b->position = static_cast<int16_t>(hi);
      return 2;
    }
    b->position = static_cast<int16_t>(count);
    return 3;
  }
}

int16_t seek(int16_t index, const uint8_t* key, int16_t length) {
  int16_t rc = i4lock(index, g_engine.settings.lock_wait);
  if (rc < 0) return rc;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  while (b4up(index) >= 0) {
  }
  if (i3index(index)->path_head < 0 && b4down(index, -1) < 0) return -1;
  int16_t n = search_length(g, key, length);
  for (;;) {
    int16_t r = search_block(index, g, key, n);
    BlockBuffer* b = b3path_head(index);
    if (b3is_leaf(b->image)) {
      if (r == 3) b->position = static_cast<int16_t>(i3count(g, b->image) + 1);
      return r;
    }
    if (b4down(index, -1) < 0) return -1;
  }
}

int16_t go(int16_t index, const uint8_t* key, int16_t length, int32_t record) {
  {
    I3Geometry g;
    if (i4lock(index, g_engine.settings.lock_wait) < 0 || i3geometry(index, &g) < 0) return -1;
    if (search_length(g, key, length) == g.key_length) {
      // A whole key: its entry is found by one descent on key and record number; only
      // an entry not there has the key's entries walked (they may be out of order).
      int16_t at = i3place(index, key, record);
      if (at < 0) return -1;
      if (at == I3AT_ENTRY) return I4GO_FOUND;
    }
  }
  int16_t r = seek(index, key, length);
  if (r == 2 || r == 3) return r;
  if (r != 0 && r != 1) return -1;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  int16_t c = g.key_length;
  if (r == 1) c = search_length(g, key, length);
  int32_t s;
  for (;;) {
    if (i4recno(index) == record) return 0;
    s = i4skip(index, 1);
    if (s <= 0) break;
    const uint8_t* k = i4keyptr(index);
    if (k == nullptr) break;
    bool same = g.key_type == 0 ? std::memcmp(k, key, static_cast<size_t>(c)) == 0 : compare_numbers(k, key) == 0;
    if (!same) break;
  }
  if (s < 0) return -1;
  if (s == 0) return 4;
  return 1;
}

}  // namespace

int16_t i3geometry(int16_t index, I3Geometry* g) {
  IndexState* x = i3index(index);
  g->entry_size = i3h_entry_size(x);
  g->key_length = i3h_key_length(x);
  g->key_type = i3h_key_type(x);
  int16_t s = g->entry_size;
  // Other writers may hold fewer keys in a block than fit (down to one), so any keys
  // per block from 1 up to what the block holds is used as it is.
  bool ok = s >= 12 && s <= 504 && g->key_length >= 1 && g->key_length <= 100 && g->key_length <= s - 8 &&
            (g->key_type == 0 || (g->key_type == 1 && g->key_length == 8));
  if (ok) {
    int16_t most = static_cast<int16_t>(504 / s);
    int16_t k = i3h_keys_per_block(x);
    g->keys_per_block = k < most ? k : most;
    ok = g->keys_per_block >= 1;
  }
  if (!ok) {
    u4error(E4INDEX_HEADER, x->name);
    return -1;
  }
  return 0;
}

int16_t i3count(const I3Geometry& g, const uint8_t* image) {
  int16_t n = b3count(image);
  if (n < 0) return 0;
  return n < g.keys_per_block ? n : g.keys_per_block;
}

int16_t i3keycmp(int16_t index, const uint8_t* a, const uint8_t* b) {
  IndexState* x = i3index(index);
  if (i3h_key_type(x) != 0) return compare_numbers(a, b);
  int16_t n = i3h_key_length(x);
  return compare_bytes(a, b, n < 0 ? 0 : n);
}

int16_t b4search(int16_t index, const uint8_t* key) {
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  if (i3index(index)->path_head < 0 && b4down(index, -1) < 0) return -1;
  return search_block(index, g, key, search_length(g, key, 0));
}

int32_t b4skip(int16_t index, int32_t n) {
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr) return -n;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -n;
  int32_t count = i3count(g, b->image);
  int32_t position = b->position;
  int32_t available;
  if (n > 0) {
    available = count - position;
    if (b3is_leaf(b->image) && available != 0) available--;
    // From past the end the available count is negative: a move towards the last
    // entry, which is what i4bottom relies on.
  } else {
    available = -position;
    if (available > 0) available = 0;
  }
  int32_t moved = n > 0 ? (n < available ? n : available) : (n > available ? n : available);
  b->position = static_cast<int16_t>(position + moved);
  return moved;
}

int16_t i4seek(int16_t index, const uint8_t* key) { return seek(index, key, 0); }
int16_t i3seek(int16_t index, const uint8_t* key, int16_t length) { return seek(index, key, length); }

namespace {

// Goes down from the path head towards the first (where < 0) or the last entry until
// the current block is a leaf: 0, or -1 after a read error or when no buffer could be
// had.
int16_t descend(int16_t index, int16_t where) {
  for (;;) {
    int16_t r = b4down(index, where);
    if (r == B4NO_CHILD) return 0;
    if (r < B4NO_CHILD) return -1;
  }
}

// i4top and i4bottom: up to the root, to its first (direction -1) or last (+1) entry,
// and down that edge to a leaf. The key count of the leaf reached, or -1 on failure.
int16_t edge_leaf(int16_t index, int16_t direction, BlockBuffer** leaf) {
  if (i3index(index)->path_head >= 0) {
    while (b4up(index) >= 0) {
    }
    b4skip(index, direction * 9999);
  }
  if (descend(index, direction) < 0) return -1;
  *leaf = b3path_head(index);
  if (*leaf == nullptr) return -1;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  return i3count(g, (*leaf)->image);
}

}  // namespace

int16_t i4top(int16_t index) {
  int16_t rc = i4lock(index, g_engine.settings.lock_wait);
  if (rc < 0) return rc;
  BlockBuffer* b;
  int16_t count = edge_leaf(index, -1, &b);
  if (count < 0) return -1;
  return count == 0 ? 3 : 0;
}

int16_t i4bottom(int16_t index) {
  int16_t rc = i4lock(index, g_engine.settings.lock_wait);
  if (rc < 0) return rc;
  BlockBuffer* b;
  int16_t count = edge_leaf(index, 1, &b);
  if (count < 0) return -1;
  if (count == 0) return 3;
  b->position = static_cast<int16_t>(count - 1);
  return 0;
}

int32_t i4skip(int16_t index, int32_t n) {
  if (i4lock(index, g_engine.settings.lock_wait) < 0) return -n;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -n;
  int32_t remaining = n;
  int32_t direction = n >= 0 ? 1 : -1;

  int16_t r = 0;
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr)
    r = i4top(index);
  else if (b->position >= i3count(g, b->image))
    r = i4bottom(index);  // after the last key, or past the end: counts as the last key
  else if (!b3is_leaf(b->image))
    r = i4top(index);
  if (r < 0) return -n;
  if (r == 3) return 0;

  for (;;) {
    if (descend(index, direction > 0 ? -1 : 1) < 0) return -n;
    remaining -= b4skip(index, remaining);
    if (remaining == 0) return n;
    for (;;) {
      int16_t up = b4up(index);
      if (up == -2) {
        u4error(E4INTERNAL, "i4skip");
        return -n;
      }
      if (up == -1) {
        if (n > 0) {
          b3path_head(index)->position++;  // the root: past the end
          return n - remaining;
        }
        // Off the first key: the root stands on its first entry; going down to the
        // first key again leaves the index on it, however deep the tree.
        return descend(index, -1) < 0 ? -n : n - remaining;
      }
      if (b4skip(index, direction) == direction) break;
      // The parent is at its edge in this direction: one level further up.
    }
    remaining -= direction;  // stepping into the neighbouring child counts as one key
  }
}

int16_t i4go(int16_t index, const uint8_t* key, int32_t record) { return go(index, key, 0, record); }
int16_t i3go(int16_t index, const uint8_t* key, int16_t length, int32_t record) {
  return go(index, key, length, record);
}

int32_t i4recno(int16_t index) {
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr || !b3is_leaf(b->image)) return 0;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return 0;
  if (b->position < 0 || b->position >= i3count(g, b->image)) return 0;
  return static_cast<int32_t>(u4get32(entry_of(b, g, b->position) + I4E_RECORD));
}

const uint8_t* i4keyptr(int16_t index) {
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr || !b3is_leaf(b->image)) return nullptr;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return nullptr;
  if (b->position < 0 || b->position >= i3count(g, b->image)) return nullptr;
  return entry_of(b, g, b->position) + I4E_KEY;
}
