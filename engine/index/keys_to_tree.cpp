// Index build, second half: the table scan that feeds the sort, and the bottom-up
// tree writer that turns the sorted keys into blocks 1, 2, 3 ... and the header.
#include <cassert>
#include <cstring>

#include "index/index_internal.h"
#include "table/table.h"

namespace {

BuildState& B() { return g_i4.build; }

uint8_t* level(int16_t n) { return B().levels + static_cast<size_t>(n) * I3LEVEL_SIZE + I3LEVEL_IMAGE; }

uint8_t* entry(uint8_t* image, int32_t i) { return b3entry_at(image, i, B().entry_size); }

int16_t write_block(const uint8_t* image) { return u4seq_write(image, I4BLOCK_SIZE); }

}  // namespace

int16_t i3keys(int16_t index) {
  BuildState& b = B();
  TableState* t = d4ptr();
  if (u4seq_read_init(t->file, b.transfer, b.transfer_size, t->header_length) < 0) return -1;
  for (int32_t r = 1; r <= b.record_count; r++) {
    t = d4ptr();
    t->recno = r;
    int32_t got = u4seq_read(t->record, t->record_length);
    if (got < 0) return -1;
    if (got < t->record_length) {
      // The file became shorter than its record count while locked: nothing to index.
      u4error(E4READ, t->name, "Record: ", d3number(r).text);
      return -1;
    }
    I4Filter filter = i3index(index)->filter;
    if (filter != nullptr) {
      int16_t skip = filter();
      if (skip < 0) return -1;
      if (skip != 0) continue;
    }
    int16_t length = 0;
    const uint8_t* key = i3key_text(index, &length);
    if (key == nullptr) return -1;
    if (s4put(key, &r) < 0) return -1;
  }
  return 0;
}

#ifndef NDEBUG
// For the tree writer's assertion: true while each key is not below the one before.
bool keys_ascend(const uint8_t* item, int16_t n) {
  static uint8_t last[100];
  static bool have_last = false;
  if (item == nullptr) {
    have_last = false;
    return true;
  }
  const bool ok = !have_last || std::memcmp(last, item, static_cast<size_t>(n)) <= 0;
  std::memcpy(last, item, static_cast<size_t>(n));
  have_last = true;
  return ok;
}
#endif

int16_t i3parent(uint8_t* e) {
  BuildState& b = B();
  int16_t p = ++b.current_level;
  if (p > b.top_level) {
    std::memset(level(p), 0, I4BLOCK_SIZE);
    b3set_count(level(p), -1);
    b.top_level = p;
  }
  u4put32(e + I4E_RECORD, 0);
  uint8_t* image = level(p);
  int16_t k = static_cast<int16_t>(b3count(image) + 1);
  b3set_count(image, k);
  if (k < b.keys_per_block) {
    std::memcpy(entry(image, k), e, static_cast<size_t>(b.entry_size));
  } else {
    // The block is full with its last child: write it and hand it up in turn.
    std::memcpy(entry(image, k), e, 4);
    if (write_block(image) < 0) return -1;
    u4put32(e, static_cast<uint32_t>(b.next_block++));
    if (i3parent(e) < 0) return -1;
    b3set_count(image, -1);
  }
  b.current_level--;
  return 0;
}

// The bottom-up tree writer. Basic idea: the sorted keys fill leaf after leaf, left to
// right, and every block is written as soon as it is full, so blocks are numbered in
// the order they complete and the root, completed last, gets the highest number.
//   - level(0) is the leaf being filled; level(k) for k >= 1 the branch block being
//     filled at height k. A branch's count is the number of keys it holds so far, -1
//     while it holds nothing at all (not even a child); top_level is the highest level
//     that holds something.
//   - When a block is complete it is written to block next_block, and its last entry,
//     now pointing at it, is handed up to the level above by i3parent: every entry
//     handed up carries a written child and that child's largest key. A branch that
//     receives its entry past the last key slot keeps only the child pointer (the last
//     child has no key), is written, and is handed up in turn.
//   - At the end the levels above the last leaf are closed bottom up; a level holding a
//     single child is not written (the child takes its place), and the last block
//     written is the root. The header, written after this, names it.
// REQUIRES: s4get hands the keys out in ascending byte order.
namespace {

// Whether two key texts of a build give one stored key: numbers and dates compare as
// the numbers they are stored as, other keys byte for byte.
bool same_key(int16_t index, const uint8_t* text, const uint8_t* other, int16_t n, bool convert) {
  if (std::memcmp(text, other, static_cast<size_t>(n)) == 0) return true;
  if (!convert) return false;
  uint8_t a[8], b[8];
  i3store_key(index, a, text, n);
  i3store_key(index, b, other, n);
  return u4getdouble(a) == u4getdouble(b);
}

}  // namespace

int16_t i3tree() {
  BuildState& b = B();
  IndexState* x = i3index(b.index);
  if (u4seq_write_init(x->file, b.transfer, b.transfer_size, I4BLOCK_SIZE) < 0) return -1;
  bool unique = i3h_unique(x) != 0;
  b.top_level = b.current_level = 0;
  b.next_block = 1;
  b.have_previous = 0;
  assert(keys_ascend(nullptr, 0));  // a new sequence of keys
  uint8_t* leaf = level(0);
  std::memset(leaf, 0, I4BLOCK_SIZE);
  b3set_count(leaf, b.keys_per_block);
  int16_t n = b.key_text_length;
  int32_t i = 0;
  // Numbers and dates are stored converted from their key text. Keys come in order, so
  // a key often repeats the one before it (many records on one day): its stored form
  // is then the one just made.
  const bool convert = x->key_kind == 'N' || x->key_kind == 'D';
  uint8_t last_text[100] = {};
  uint8_t last_key[8] = {};
  bool have_last = false;

  for (;;) {
    uint8_t* e = nullptr;
    if (i == b.keys_per_block) {
      e = entry(leaf, i - 1);
    } else {
      uint8_t* item = nullptr;
      if (s4get(&item) < 0) return -1;
      if (unique) {
        // Keys are one when they are stored alike: two texts of one number or one day
        // ("0005" and "   5" made well formed, or a date's two spellings) are one key.
        while (item != nullptr && b.have_previous && same_key(b.index, item, b.previous, n, convert)) {
          if (g_engine.settings.dup_error) {
            u4error(E4UNIQUE, i3index(b.index)->name);
            return -1;
          }
          if (s4get(&item) < 0) return -1;
        }
        if (item != nullptr) {
          std::memcpy(b.previous, item, static_cast<size_t>(n));
          b.have_previous = 1;
        }
      }
      assert(keys_ascend(item, n));
      if (item == nullptr) {
        if (i == 0 && b.top_level > 0) break;  // every leaf is written
        b3set_count(leaf, static_cast<int16_t>(i));
        e = entry(leaf, i);
      } else {
        uint8_t* slot = entry(leaf, i);
        if (convert && have_last && std::memcmp(item, last_text, static_cast<size_t>(n)) == 0) {
          std::memcpy(slot + I4E_KEY, last_key, 8);
        } else {
          i3store_key(b.index, slot + I4E_KEY, item, n);
          if (convert) {
            std::memcpy(last_text, item, static_cast<size_t>(n));
            std::memcpy(last_key, slot + I4E_KEY, 8);
            have_last = true;
          }
        }
        u4put32(slot + I4E_RECORD, u4get32(item + n));
        i++;
        continue;
      }
    }
    // The leaf is complete: write it and hand its last entry up as the pointer to it.
    if (write_block(leaf) < 0) return -1;
    u4put32(e, static_cast<uint32_t>(b.next_block++));
    if (i3parent(e) < 0) return -1;
    u4put32(e, 0);
    i = 0;
  }

  // Finish the levels above. A level holding a single child is not written: the child
  // takes its place one level up.
  for (b.current_level = 1;; b.current_level++) {
    uint8_t* image = level(b.current_level);
    int16_t count = b3count(image);
    uint8_t* e = count >= 0 ? entry(image, count) : nullptr;
    if (count > 0) {
      if (write_block(image) < 0) return -1;
      u4put32(e, static_cast<uint32_t>(b.next_block++));
    }
    if (b.current_level >= b.top_level) {
      x = i3index(b.index);
      u4put32(x->header + I4H_ROOT, static_cast<uint32_t>(b.next_block - 1));
      u4put32(x->header + I4H_BLOCKS, static_cast<uint32_t>(b.next_block));
      return 0;
    }
    if (count >= 0 && i3parent(e) < 0) return -1;
  }
}

int16_t i3header_write() {
  IndexState* x = i3index(B().index);
  uint8_t block[I4BLOCK_SIZE] = {};
  std::memcpy(block, x->header, I4HEADER_SIZE);
  int64_t length = static_cast<int64_t>(i3h_blocks(x)) * I4BLOCK_SIZE;
  if (u4sys->seek(x->file, 0) != 0 || u4sys->set_length(x->file, length) != 0 ||
      u4sys->write(x->file, block, I4BLOCK_SIZE) != I4BLOCK_SIZE) {
    u4error(E4WRITE, x->name);
    return -1;
  }
  // The header on disk now carries this change counter: unlocking has nothing to add.
  x->seen = i3h_change(x);
  return 0;
}
