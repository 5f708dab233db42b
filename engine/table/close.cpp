// Closing a table: its pending changes written and its locks let go, its indexes
// closed, its file closed and its table state given back, so that the same name can be
// opened afresh (a reader whose table was replaced by a new file opens the new one).
#include "index/index.h"
#include "table/table.h"

int16_t d4close(int16_t handle) {
  TableState* t = d3table(handle);
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  const int16_t before = d4select(handle);
  int16_t rc = d4unlock(-1) < 0 ? -1 : 0;
  while (rc == 0 && d3at(handle)->index_head >= 0)
    if (i4close(d3at(handle)->index_head) < 0) rc = -1;
  if (rc < 0) {
    d4select(before);
    return -1;
  }
  t = d3at(handle);
  if (t->file >= 0) u4close(t->file);
  t->file = -1;
  u4free(t->fields);
  u4free(t->old_record);  // the record area: the old-record buffer is its first half
  t->fields = nullptr;
  t->old_record = t->record = nullptr;
  g_engine.table_head = h4free(&g_engine.table_pool, handle);
  g_engine.current = before == handle ? -1 : before;
  return 0;
}
