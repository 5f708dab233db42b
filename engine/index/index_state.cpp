// The index module's engine-wide state (the build in progress) and its return to
// load time (for tests): closing every open index file and freeing its compiled
// expression. The index and block pools belong to start-up and are given back by the
// engine reset.
#include "index/index_internal.h"
#include "table/table.h"

I4State g_i4;

void i3reset() {
  if (g_engine.table_pool != nullptr && g_engine.index_pool != nullptr) {
    for (int16_t t = g_engine.table_head; t >= 0; t = h4rec<TableState>(g_engine.table_pool, t)->next) {
      TableState* ts = h4rec<TableState>(g_engine.table_pool, t);
      for (int16_t h = ts->index_head; h >= 0; h = i3index(h)->next) {
        IndexState* x = i3index(h);
        if (x->file >= 0) u4close(x->file);
        u4free(x->expression);
        x->file = -1;
        x->expression = nullptr;
      }
      ts->index_head = -1;
      ts->selected_index = -1;
    }
  }
  g_i4 = I4State{};
}

int16_t i4building() { return g_i4.build.index; }
