// Returns the whole engine to its load-time state, so that each test starts afresh.
#include <initializer_list>

#include "base/base.h"
#include "base/journal.h"

void u4reset_all() {
  // A journal's unit left open ends as a crash would end it: its journal stays.
  u3journal_reset();
  // Modules above the base first: they hold records in the base's pools and files.
  w3reset();
  i3reset();
  s3reset();
  e3reset();
  c3reset();
  d3reset();
  m3reset();
  for (uint8_t** pool : {&g_engine.table_pool, &g_engine.index_pool, &g_engine.block_pool}) h4destroy(pool);
  u4free(g_engine.work);
  g_engine = EngineState{};
  u4sys = &u4sys_posix;
}
