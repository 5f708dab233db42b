// Stand-in for the engine's index open until the engine provides it; remove this file
// when engine/index declares i4open. It reads the header, compiles the stored
// expression and sets up an index state as a build leaves one.
#include <cstring>

#include "base/base.h"
#include "expr/expr.h"
#include "index/index.h"
#include "table/table.h"

// Opens an index file for the current table and returns its slot, or -1 on failure. An index
// already open under the completed name is returned at once; otherwise the header is checked
// before anything is built on it, and the new state takes over the file and the compiled
// expression. Until then each failing step gives back what was acquired so far.
int16_t i4open(const char* name) {
  char file_name[U4NAME_MAX + 8];
  u4name_ext(file_name, name, ".NDX");
  const int16_t open = i4lookup(file_name);
  if (open >= 0) return open;
  if (d4ptr() == nullptr) {
    u4error(240);
    return -1;
  }
  const int16_t file = u4open(file_name, 0);
  if (file < 0) return -1;
  uint8_t header[I4HEADER_SIZE] = {};
  const int64_t length = u4sys->length(file);
  if (u4sys->seek(file, 0) != 0 || u4sys->read(file, header, I4HEADER_SIZE) < 0) {
    u4close(file);
    u4error(140, file_name);
    return -1;
  }
  const int32_t key_length = u4get16(header + I4H_KEY_LENGTH);
  const int32_t entry = u4get16(header + I4H_ENTRY_SIZE);
  const int32_t keys = u4get16(header + I4H_KEYS_PER_BLOCK);
  const int32_t root = static_cast<int32_t>(u4get32(header + I4H_ROOT));
  const int32_t blocks = static_cast<int32_t>(u4get32(header + I4H_BLOCKS));
  // An entry is the key plus 8 bytes, in a multiple of 4: a key of 10 needs at least 18, so 20 is
  // the smallest size accepted. The root must lie inside the counted blocks, and those inside the
  // file.
  if (key_length < 1 || key_length > 100 || entry < 8 + key_length || entry % 4 != 0 || keys < 1 ||
      keys * entry + 8 > I4BLOCK_SIZE || root < 1 || blocks <= root ||
      static_cast<int64_t>(blocks) * I4BLOCK_SIZE > length || u4get16(header + I4H_KEY_TYPE) > 1) {
    u4close(file);
    u4error(320, file_name);
    return -1;
  }
  char text[I4EXPR_SIZE + 1] = {};
  std::memcpy(text, header + I4H_EXPR, I4EXPR_SIZE);
  uint8_t* compiled = nullptr;
  if (e4parse(text, &compiled) < 0) {
    u4close(file);
    return -1;
  }
  d4blank();
  // e4type takes no expression, so this one has to be evaluated before its type is asked for.
  if (e4vary(compiled) == nullptr) {
    u4free(compiled);
    u4close(file);
    return -1;
  }
  char kind = e4type();
  if (kind == 'n') kind = 'N';
  if (kind == 'd') kind = 'D';
  const int16_t index = h4alloc(&g_engine.index_pool, d4ptr()->index_head);
  if (index < 0) {
    u4free(compiled);
    u4close(file);
    return -1;
  }
  d4ptr()->index_head = index;
  IndexState* x = i3index(index);
  x->table = g_engine.current;
  x->file = file;
  x->expression = compiled;
  x->path_head = x->spare_newest = x->spare_oldest = -1;
  x->spare_limit = g_engine.settings.spare_limit;
  x->key_kind = kind;
  std::memcpy(x->name, file_name, std::strlen(file_name) < sizeof x->name ? std::strlen(file_name) : sizeof x->name - 1);
  std::memcpy(x->header, header, I4HEADER_SIZE);
  // The change counter as of the header just read; a later lock compares against it to notice
  // changes by other programs.
  x->seen = i3h_change(x);
  i4select(index);
  return index;
}
