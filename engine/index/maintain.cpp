// Key maintenance on record changes: the current record's key in stored form, adding
// an entry at its place by key and record number, removing an entry, and the block changes
// under them: insertion with splits up to a new root, and removal that keeps the
// separators above right and abandons blocks that empty.
#include <cstring>

#include "index/index_internal.h"

// A branch entry i holds a child and the largest key of that child's subtree (its
// separator); entry key count holds only the last child. Among equal keys the entries
// stand in ascending record number order (see place.cpp); in a tree whose equal keys
// another program left in some other order, a new entry goes where the descent finds a
// place between two entries in order, or, when it cannot tell, after every entry with
// an equal key. Blocks are never given back: a block emptied by removals
// stays in the file, unreferenced, and the block count never shrinks.

namespace {

// Every change raises the header's change counter once, from what this process saw.
void raise_counter(int16_t index) {
  IndexState* x = i3index(index);
  u4put32(x->header + I4H_CHANGE, static_cast<uint32_t>(x->seen) + 1u);  // wraps, as 32 bits on disk do
}

int32_t take_block_number(int16_t index) {
  IndexState* x = i3index(index);
  int32_t n = i3h_blocks(x);
  u4put32(x->header + I4H_BLOCKS, static_cast<uint32_t>(n + 1));
  return n;
}

// Splits the full path head B, then inserts the entry on its side and the separator
// of the new lower block into B's parent (or a new root).
int16_t split(int16_t index, const I3Geometry& g, const uint8_t* entry) {
  const int16_t s = g.entry_size;
  int16_t bh = i3index(index)->path_head;
  int16_t nh = b4get(index);  // the new path head, with B as its next
  if (nh < 0) return -1;
  BlockBuffer* b = b3buffer(bh);
  BlockBuffer* n = b3buffer(nh);
  b->dirty = 1;
  n->dirty = 1;
  n->block = b->block;
  n->position = b->position;
  std::memcpy(n->image, b->image, I4BLOCK_SIZE);

  int16_t count = i3count(g, b->image);
  int16_t half = static_cast<int16_t>(count / 2);
  // A branch of one key (in an index whose blocks hold one key) gives that key to the
  // separator and keeps its last child.
  if (half == 0 && !b3is_leaf(b->image)) half = 1;
  n->block = take_block_number(index);
  uint8_t separator[I4BLOCK_SIZE];

  if (half == 0) {
    // A leaf of one key: the lower of its key and the new one goes to N, the higher
    // stays in B.
    if (b->position <= 0) {
      std::memcpy(b3entry_at(n->image, 0, s), entry, static_cast<size_t>(s));
    } else {
      std::memcpy(b3entry_at(b->image, 0, s), entry, static_cast<size_t>(s));
    }
    b3set_count(n->image, 1);
    b3set_count(b->image, 1);
    b->position = 0;
    std::memcpy(separator, b3entry_at(n->image, 0, s), static_cast<size_t>(s));
    u4put32(separator, static_cast<uint32_t>(n->block));
    u4put32(separator + I4E_RECORD, 0);
    b4up(index);  // N to the spare chain, B is the path head again
  } else {
    // B keeps the upper entries (and its block number, so its parent's entry stays
    // right); N keeps the lower half under the new block number.
    b3set_count(b->image, static_cast<int16_t>(count - half));
    b->position = static_cast<int16_t>(b->position - half);
    std::memmove(b->image + 4, b->image + 4 + half * s, static_cast<size_t>(508 - half * s));
    b3set_count(n->image, half);

    std::memcpy(separator, b3entry_at(n->image, half - 1, s), static_cast<size_t>(s));
    u4put32(separator, static_cast<uint32_t>(n->block));
    u4put32(separator + I4E_RECORD, 0);
    // A branch's entry half - 1 becomes its last child; its key now stands only in the
    // separator.
    if (!b3is_leaf(n->image)) b3set_count(n->image, static_cast<int16_t>(half - 1));

    if (n->position < half) {
      if (b4insert(index, entry) < 0) return -1;
      b4up(index);  // N to the spare chain, B is the path head again
    } else {
      b4up(index);
      if (b4insert(index, entry) < 0) return -1;
    }
  }

  if (b4up(index) >= 0) return b4insert(index, separator);  // before B's entry in its parent

  // B was the root: a new root above it, with the separator and B as its last child.
  int16_t rh = b4get(index);
  if (rh < 0) return -1;
  uint8_t** pool = &g_engine.block_pool;
  i3index(index)->path_head = h4unlink(pool, rh);
  h4link(pool, bh, rh, 1);
  BlockBuffer* r = b3buffer(rh);
  b = b3buffer(bh);
  r->dirty = 1;
  b->dirty = 1;
  r->position = 0;
  r->block = take_block_number(index);
  IndexState* x = i3index(index);
  u4put32(x->header + I4H_ROOT, static_cast<uint32_t>(r->block));
  std::memset(r->image, 0, I4BLOCK_SIZE);
  b3set_count(r->image, 1);
  std::memcpy(b3entry_at(r->image, 0, s), separator, static_cast<size_t>(s));
  u4put32(b3entry_at(r->image, 1, s), static_cast<uint32_t>(b->block));
  u4put32(b3entry_at(r->image, 1, s) + I4E_RECORD, 0);
  b4up(index);
  return 0;
}

// The new entry of key and record at the path head's position.
int16_t insert_new(int16_t index, const I3Geometry& g, const uint8_t* key, int32_t record) {
  raise_counter(index);
  uint8_t entry[I4BLOCK_SIZE] = {};
  u4put32(entry + I4E_RECORD, static_cast<uint32_t>(record));
  std::memcpy(entry + I4E_KEY, key, static_cast<size_t>(g.key_length));
  return b4insert(index, entry) < 0 ? -1 : I4ADDED;
}

}  // namespace

int16_t b4insert(int16_t index, const uint8_t* entry) {
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr) return -1;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  const int16_t s = g.entry_size;
  int16_t count = i3count(g, b->image);
  if (count >= g.keys_per_block) return split(index, g, entry);

  int32_t p = b->position;
  if (p < 0) p = 0;
  if (p > count) p = count;
  b->position = static_cast<int16_t>(p);
  b3set_count(b->image, static_cast<int16_t>(count + 1));
  b->dirty = 1;
  uint8_t* at = b3entry_at(b->image, p, s);
  std::memmove(at + s, at, static_cast<size_t>(I4BLOCK_SIZE - (4 + p * s) - s));
  std::memcpy(at, entry, static_cast<size_t>(s));
  return 0;
}

int16_t b4remove(int16_t index) {
  BlockBuffer* b = b3path_head(index);
  if (b == nullptr) return -1;
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  const int16_t s = g.entry_size;
  b->dirty = 1;
  // Whether the block is a leaf is known before the entries move: the bytes that move
  // in after the last entry mean nothing (other writers leave anything there), and an
  // emptied leaf must keep child block 0 in its first entry to stay a leaf.
  const bool leaf = b3is_leaf(b->image);
  int32_t p = b->position;
  if (p >= 0 && p < g.keys_per_block) {
    uint8_t* at = b3entry_at(b->image, p, s);
    std::memmove(at, at + s, static_cast<size_t>(508 - s * (p + 1)));
  }
  if (leaf) u4put32(b->image + 4, 0);
  int16_t count = static_cast<int16_t>(i3count(g, b->image) - 1);
  if (count < 0) {
    b3set_count(b->image, 0);
    return 0;
  }
  b3set_count(b->image, count);
  return leaf ? count : static_cast<int16_t>(count + 1);
}

int16_t i4add(int16_t index, const uint8_t* key, int32_t record) {
  I4Filter filter = i3index(index)->filter;
  if (filter != nullptr) {
    int16_t f = filter();
    if (f != 0) return f;
  }
  IndexState* x = i3index(index);
  I3Geometry g;
  if (i3h_unique(x) == 0) {
    // The place by key and record number, in one descent.
    int16_t at = i3place(index, key, record);
    if (at < 0) return at;
    if (at == I3AT_ENTRY) return I4ADD_EXISTS;
    if (at == I3AT_PLACE) {
      if (i3geometry(index, &g) < 0) return -1;
      return insert_new(index, g, key, record);
    }
    // A tree the descent cannot read: the walk over the key's entries decides.
  }
  // A unique index holds each key once: the walk over its entries of the key is short.
  int16_t r = i3go(index, key, i3h_key_length(x), record);
  if (r < 0) return r;
  if (r == I4GO_FOUND) return I4ADD_EXISTS;
  x = i3index(index);
  if ((r == I4GO_OTHER || r == I4GO_OTHER_EOF) && i3h_unique(x) != 0) return I4ADD_UNIQUE;
  if (i3geometry(index, &g) < 0) return -1;
  if (r == I4GO_EOF || r == I4GO_OTHER_EOF) {
    if (!b3is_leaf(b3path_head(index)->image) && i4bottom(index) < 0) return -1;
    BlockBuffer* b = b3path_head(index);
    b->position = i3count(g, b->image);  // after its last key
  }
  return insert_new(index, g, key, record);
}

int16_t i3remove(int16_t index, const uint8_t* key, int32_t record) {
  int16_t at = i3place(index, key, record);
  if (at < 0) return at;
  if (at != I3AT_ENTRY) {
    // Not where the order puts it: equal keys out of record order (another program
    // added them), or no such entry. The walk over the key's entries tells.
    int16_t r = i3seek(index, key, i3h_key_length(i3index(index)));
    if (r < 0) return r;
    if (r == I4SEEK_AFTER || r == I4SEEK_EOF) return 1;
    while (i4recno(index) != record) {
      int32_t s = i4skip(index, 1);
      if (s < 0) return -1;
      if (s == 0) return 1;
      const uint8_t* k = i4keyptr(index);
      if (k == nullptr || i3keycmp(index, k, key) != 0) return 1;
    }
  }
  I3Geometry g;
  if (i3geometry(index, &g) < 0) return -1;
  raise_counter(index);
  for (;;) {
    int16_t bh = i3index(index)->path_head;
    BlockBuffer* b = b3buffer(bh);
    int16_t count = i3count(g, b->image);
    int32_t last = b3is_leaf(b->image) ? count - 1 : count;
    if (b->position == last && last > 0) {
      // The entry about to go carries B's largest key: the nearest separator above
      // that bounds B takes B's next largest key.
      const uint8_t* largest = b3entry_at(b->image, b->position - 1, g.entry_size) + I4E_KEY;
      for (int16_t h = b->next; h >= 0; h = b3buffer(h)->next) {
        BlockBuffer* parent = b3buffer(h);
        if (parent->position < i3count(g, parent->image)) {
          std::memcpy(b3entry_at(parent->image, parent->position, g.entry_size) + I4E_KEY, largest,
                      static_cast<size_t>(g.key_length));
          parent->dirty = 1;
          break;
        }
      }
    }
    int16_t left = b4remove(index);
    if (left > 0) return 0;
    if (left < 0) return -1;
    int16_t up = b4up(index);
    if (up == -2) {
      u4error(E4INTERNAL, "I3REMOVE");
      return -1;
    }
    if (up == -1) {
      // The root itself emptied: it becomes an empty leaf.
      b = b3buffer(bh);
      b->dirty = 1;
      b3set_count(b->image, 0);
      u4put32(b->image + 4, 0);
      u4put32(b->image + 4 + I4E_RECORD, 0);
      b->position = 0;
      return 0;
    }
    // The parent stands on the entry that led to the emptied block: remove it too.
  }
}
