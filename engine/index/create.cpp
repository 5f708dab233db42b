// Index creation: making a new index file for the current table, and rebuilding an
// index from the table's records (compile, fix the key's form, plan the memory, then
// scan, sort and write the tree).
#include <cstring>

#include "expr/expr.h"
#include "index/index_internal.h"
#include "table/table.h"

// Phases of a rebuild (i4reindex), and what each takes and gives back:
//   1. the index's table is made current; the table and its indexes are locked;
//   2. pending records are written and the record caches flushed and suspended, so
//      that the arena above its mark is free; the arena state is saved;
//   3. per index: the level buffers (above the mark, then a new mark), the transfer
//      buffer and the sort plan above that; the table is scanned into the sort, the
//      tree written from the sorted keys, the header written last;
//   4. the sort is freed (the spool file deleted), the index unlocked;
//   5. the arena state is restored and the caches resumed, whatever happened.

namespace {

BuildState& B() { return g_i4.build; }

// The header's expression as a terminated text: 256 bytes at most, which is what a
// reader of the file sees, so an index always agrees with its own header.
struct ExprText {
  char text[I4EXPR_SIZE + 1];
};
ExprText header_expression(const IndexState* x) {
  ExprText e{};
  std::memcpy(e.text, x->header + I4H_EXPR, I4EXPR_SIZE);
  e.text[I4EXPR_SIZE] = '\0';
  return e;
}

}  // namespace

int16_t i3levels(int32_t count, int16_t keys_per_block) {
  int16_t levels = 1;
  for (int32_t n = count / keys_per_block; n != 0; n /= keys_per_block) levels++;
  return static_cast<int16_t>(levels + 1);
}

int16_t i4create(const char* name, const char* expression, int16_t unique, int16_t must_be_new, I4Filter filter) {
  char file_name[U4NAME_MAX + 8];
  u4name_ext(file_name, name, ".NDX");

  int16_t open = i4lookup(file_name);
  if (open >= 0) {
    if (must_be_new) {
      u4error(E4CREATE, file_name);
      return -1;
    }
    if (i4close(open) < 0) return -1;
  }
  if (d4ptr() == nullptr) {
    u4error(E4CREATE, file_name);
    return -1;
  }
  int16_t rc = d4lock_all(g_engine.settings.lock_wait, 1);
  if (rc < 0) return rc;

  int16_t index = h4alloc(&g_engine.index_pool, d4ptr()->index_head);
  if (index < 0) return -1;
  TableState* t = d4ptr();
  t->index_head = index;

  IndexState* x = i3index(index);
  x->table = g_engine.current;
  x->file = -1;  // not open yet: a failed create must not close someone else's file
  x->path_head = x->spare_newest = x->spare_oldest = -1;
  x->spare_limit = g_engine.settings.spare_limit;
  size_t name_length = std::strlen(file_name);
  std::memcpy(x->name, file_name, name_length < sizeof x->name ? name_length : sizeof x->name - 1);
  u4put16(x->header + I4H_UNIQUE, unique ? I4UNIQUE_FLAG : 0);
  size_t length = std::strlen(expression);
  std::memcpy(x->header + I4H_EXPR, expression, length < I4EXPR_SIZE ? length : I4EXPR_SIZE);

  int16_t file = u4open(file_name, must_be_new ? 1 : 2);
  if (file < 0) {
    i4close(index);
    return -1;
  }
  x = i3index(index);
  x->file = file;
  x->filter = filter;

  rc = i4reindex(index);
  if (rc < 0) {
    i4close(index);
    return rc;
  }
  i4select(index);
  return index;
}

int16_t i4reindex(int16_t index) {
  int16_t previous = index >= 0 ? d4select(i3index(index)->table) : g_engine.current;
  int16_t rc = d4lock_all(g_engine.settings.lock_wait, 1);
  if (rc < 0) {
    d4select(previous);
    return rc;
  }
  if (d4write_buffers(g_engine.current) < 0 || d4lend_buffers(1) == -1) {
    d4select(previous);
    return -1;
  }
  ArenaState saved;
  m4save(&saved);
  B().record_count = d4reccount();

  int16_t result = 0;
  int16_t h = index >= 0 ? index : d4ptr()->index_head;
  while (h >= 0) {
    B().transfer = nullptr;
    B().transfer_size = 0;
    int16_t built = B().record_count < 0 ? -1 : i3build(h);
    s4free();
    i4unlock(h);
    if (built < 0) {
      result = -1;
      break;
    }
    if (index >= 0) break;
    h = i3index(h)->next;
  }

  d4blank();
  d4select(previous);
  m4restore(&saved);
  d4resume_buffers();
  return result;
}

int16_t i3sort_memory(uint16_t size) {
  BuildState& b = B();
  b.transfer = nullptr;
  b.transfer_size = 0;
  if (size > 0) {
    b.transfer = static_cast<uint8_t*>(m4alloc(size, 1));
    if (b.transfer == nullptr) return -1;
  }
  b.transfer_size = size;
  return s4init(d4reccount(), b.key_text_length, 4);
}

int16_t i3header_init(int16_t index) {
  d4blank();
  IndexState* x = i3index(index);
  if (e4vary(x->expression) == nullptr) return -1;
  I3KeyForm form = i3key_form(e4type(), e4length());
  int16_t length = form.key_length;
  int16_t key_type = form.key_type;
  x = i3index(index);
  x->key_kind = form.kind;
  if (length < 1 || length > 100) {
    ExprText e = header_expression(x);
    u4error(E4KEY_LENGTH, x->name, "Expression:", e.text);
    return -1;
  }
  int16_t entry_size = static_cast<int16_t>((length + 3) / 4 * 4 + 8);
  int16_t keys_per_block = static_cast<int16_t>(504 / entry_size);
  u4put16(x->header + I4H_KEY_LENGTH, static_cast<uint16_t>(length));
  u4put32(x->header + I4H_CHANGE, static_cast<uint32_t>(x->seen) + 1u);  // wraps, as 32 bits on disk do
  u4put16(x->header + I4H_KEY_TYPE, static_cast<uint16_t>(key_type));
  u4put16(x->header + I4H_ENTRY_SIZE, static_cast<uint16_t>(entry_size));
  u4put16(x->header + I4H_KEYS_PER_BLOCK, static_cast<uint16_t>(keys_per_block));
  if (keys_per_block < 4) {
    u4error(E4INDEX_HEADER, x->name);
    return -1;
  }
  BuildState& b = B();
  b.key_length = length;
  b.entry_size = entry_size;
  b.keys_per_block = keys_per_block;
  return 0;
}

int16_t i3build(int16_t index) {
  BuildState& b = B();
  b.index = index;
  IndexState* x = i3index(index);
  ExprText text = header_expression(x);
  uint8_t* compiled = nullptr;
  // A compile that fails keeps the expression the index had, so that key maintenance on
  // the index still has one to evaluate.
  if (e4parse(text.text, &compiled) < 0) return -1;
  x = i3index(index);
  u4free(x->expression);
  x->expression = compiled;

  if (i3header_init(index) < 0) return -1;
  // The key text of the blank record fixes the length the sort orders.
  int16_t text_length = 0;
  if (i3key_text(index, &text_length) == nullptr) return -1;
  b.key_text_length = text_length;
  if (b.key_text_length < 1) {  // a key form of no bytes would leave the sort nothing to order
    x = i3index(index);
    u4error(E4KEY_LENGTH, x->name, "Expression:", text.text);
    return -1;
  }

  m4release();
  b.level_count = i3levels(b.record_count, b.keys_per_block);
  b.levels = static_cast<uint8_t*>(m4alloc(b.level_count, I3LEVEL_SIZE));
  if (b.levels == nullptr) {
    u4error(E4BUILD_MEMORY, i3index(index)->name);
    return -1;
  }
  m4mark();

  // The largest transfer buffer only when everything then sorts in memory; else a
  // small one, leaving room for longer runs; else none at all.
  if (i3sort_memory(63488) != 0) {
    s4free();
    m4release();
    if (i3sort_memory(8192) < 0) {
      m4release();
      if (i3sort_memory(0) < 0) {
        u4error(E4BUILD_MEMORY, i3index(index)->name, "Not Enough Memory to Sort");
        return -1;
      }
    }
  }

  if (i3keys(index) < 0 || i3tree() < 0 || u4seq_flush() < 0 || i3header_write() < 0) return -1;
  return 0;
}
