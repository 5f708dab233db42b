// Opening an existing index file for the current table: the header checked before
// anything is kept, the stored expression compiled and its keys matched against the
// header, and an index state set up as a new index leaves one.
#include <cstring>

#include "expr/expr.h"
#include "index/index_internal.h"
#include "table/table.h"

// What opening takes from block 0 (the layout is in index.h) and why each check holds
// the rest of the engine safe on a file written by another program:
//   key length 1..100                 a key fits every key buffer of the engine;
//   entry size >= 8 + key length,     the key lies inside its entry, and entries of the
//     a multiple of 4                 layout's own alignment;
//   keys per block >= 1, and          every entry of a full branch block, its last child
//     keys x entry size + 8 <= 512    included, lies inside the block (writers that
//                                     leave room hold fewer keys than 504 / entry size);
//   1 <= root < block count, and      every block the header names can be read whole;
//     block count x 512 <= file length
//   key type 0 or 1.
// Any of them failing reports 320 with the index name. The expression is then compiled
// against the current table and evaluated once on a blank record; its keys must be of
// the form the header describes (as a build of that expression would write it), else
// 360 with the index name, "Expression:" and the expression. Either way nothing stays
// open and the file is not written.

namespace {

int16_t header_ok(const uint8_t* h, int64_t file_length) {
  const int32_t root = static_cast<int32_t>(u4get32(h + I4H_ROOT));
  const int32_t blocks = static_cast<int32_t>(u4get32(h + I4H_BLOCKS));
  const int32_t key_length = u4get16(h + I4H_KEY_LENGTH);
  const int32_t keys = u4get16(h + I4H_KEYS_PER_BLOCK);
  const int32_t key_type = u4get16(h + I4H_KEY_TYPE);
  const int32_t entry_size = u4get16(h + I4H_ENTRY_SIZE);
  if (key_length < 1 || key_length > 100) return 0;
  if (entry_size < 8 + key_length || entry_size % 4 != 0) return 0;
  if (keys < 1 || static_cast<int64_t>(keys) * entry_size + 8 > I4BLOCK_SIZE) return 0;
  if (root < 1 || blocks <= root) return 0;
  if (static_cast<int64_t>(blocks) * I4BLOCK_SIZE > file_length) return 0;
  if (key_type != 0 && key_type != 1) return 0;
  return 1;
}

// The stored expression: up to its first zero byte, at most the 256 bytes of its field.
// Blanks after it (some writers pad the field with them) are left to the parser.
struct StoredExpression {
  char text[I4EXPR_SIZE + 1];
};
StoredExpression stored_expression(const uint8_t* h) {
  StoredExpression e{};
  std::memcpy(e.text, h + I4H_EXPR, I4EXPR_SIZE);
  e.text[I4EXPR_SIZE] = '\0';
  return e;
}

// The type letter and length of the expression's raw value on a blank record of the
// current table, the record buffer itself left as it is. 0, or -1 (reported).
int16_t blank_value(const uint8_t* compiled, char* type, int16_t* length) {
  TableState* t = d4ptr();
  auto* blank = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(t->record_length) + 1));
  if (blank == nullptr) return -1;
  std::memset(blank, ' ', t->record_length);
  uint8_t* saved = t->record;
  t->record = blank;
  const uint8_t* v = e4vary(compiled);
  t = d4ptr();
  t->record = saved;
  u4free(blank);
  if (v == nullptr) return -1;
  *type = e4type();
  *length = e4length();
  return 0;
}

// Reads the first 280 bytes of block 0 while holding the index lock, so that a header
// being written back by another program is never seen half old and half new.
// 0; -2 the lock is busy and the caller does not wait; -1 (reported).
// A shared lock for an index opened for reading.
int16_t read_header(int16_t file, const char* name, uint8_t* header, bool shared) {
  const int16_t wait = g_engine.settings.lock_wait;
  int16_t rc = shared ? u4lock_shared(file, U4LOCK_OFFSET, 1, wait) : u4lock(file, U4LOCK_OFFSET, 1, wait);
  if (rc < 0) return rc;
  std::memset(header, 0, I4HEADER_SIZE);
  int64_t got = u4sys->seek(file, 0) == 0 ? u4sys->read(file, header, I4HEADER_SIZE) : -1;
  u4unlock(file, U4LOCK_OFFSET, 1);
  if (got < 0) {
    u4error(E4READ, name);
    return -1;
  }
  return 0;
}

}  // namespace

int16_t i4open(const char* name) {
  char file_name[U4NAME_MAX + 8];
  u4name_ext(file_name, name, ".NDX");

  int16_t open = i4lookup(file_name);
  if (open >= 0) {
    // Already open: the same state, selected when it belongs to the current table.
    if (g_engine.current >= 0 && i3index(open)->table == g_engine.current) i4select(open);
    return open;
  }
  if (d4ptr() == nullptr || g_engine.index_pool == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  // The index state keeps at most 63 characters of its name, as lookups compare them.
  char stored[64] = {};
  size_t name_length = std::strlen(file_name);
  std::memcpy(stored, file_name, name_length < sizeof stored ? name_length : sizeof stored - 1);

  // The indexes of a table opened for reading are opened for reading too.
  const bool read_only = d4ptr()->read_only != 0;
  int16_t file = u4open(file_name, read_only ? U4OPEN_READ : 0);
  if (file < 0) return -1;

  uint8_t header[I4HEADER_SIZE];
  int16_t rc = read_header(file, stored, header, read_only);
  if (rc < 0) {
    u4close(file);
    return rc;
  }
  if (!header_ok(header, u4sys->length(file))) {
    u4close(file);
    u4error(E4INDEX_HEADER, stored);
    return -1;
  }

  StoredExpression text = stored_expression(header);
  uint8_t* compiled = nullptr;
  if (e4parse(text.text, &compiled) < 0) {
    u4close(file);
    return -1;
  }
  char type = 0;
  int16_t length = 0;
  if (blank_value(compiled, &type, &length) < 0) {
    u4free(compiled);
    u4close(file);
    return -1;
  }
  I3KeyForm form = i3key_form(type, length);
  if (form.key_length < 1 || form.key_length > 100 || form.key_type != u4get16(header + I4H_KEY_TYPE) ||
      form.key_length != u4get16(header + I4H_KEY_LENGTH)) {
    u4free(compiled);
    u4close(file);
    u4error(E4KEY_MISMATCH, stored, "Expression:", text.text);
    return -1;
  }

  int16_t index = h4alloc(&g_engine.index_pool, d4ptr()->index_head);
  if (index < 0) {
    u4free(compiled);
    u4close(file);
    return -1;
  }
  d4ptr()->index_head = index;
  IndexState* x = i3index(index);
  x->table = g_engine.current;
  x->file = file;
  x->locked = 0;
  x->expression = compiled;
  x->path_head = x->spare_newest = x->spare_oldest = -1;
  x->spare_count = 0;
  x->spare_limit = g_engine.settings.spare_limit;
  x->key_kind = form.kind;
  x->filter = nullptr;
  std::memcpy(x->name, stored, sizeof x->name);
  std::memcpy(x->header, header, I4HEADER_SIZE);
  // The counter as the file holds it: the first lock reads the header again and, with
  // the path empty, every block comes from the file.
  x->seen = i3h_change(x);
  i4select(index);
  return index;
}
