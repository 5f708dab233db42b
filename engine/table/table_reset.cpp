// Returns the table module to its load-time state (for tests): closes every open
// table's file and frees its field records, record area and cache descriptors. The
// table pool itself belongs to start-up and is given back by the engine reset.
#include "table/table.h"

void d3reset() {
  if (g_engine.table_pool == nullptr) return;
  for (int16_t h = g_engine.table_head; h >= 0;) {
    TableState* t = h4rec<TableState>(g_engine.table_pool, h);
    u4close(t->file);
    u4free(t->fields);
    u4free(t->old_record);
    h4destroy(&t->buffers);
    h = t->next;
  }
  g_engine.table_head = -1;
  g_engine.current = -1;
}
