// Engine start-up: the pools, the expression work buffer and the memory arena,
// created once, on first use.
#include "base/base.h"
#include "index/index.h"
#include "table/table.h"
#include "window/window.h"

int16_t d4init() { return d4init_all(10, 10, 12, 3000, 64512); }

int16_t d4init_sizes(int16_t tables, int16_t indexes, int16_t blocks, int16_t work_size) {
  return d4init_all(tables, indexes, blocks, work_size, 64512);
}

// A failed start-up keeps what it made and still counts as started: it is never
// attempted again.
int16_t d4init_all(int16_t tables, int16_t indexes, int16_t blocks, int16_t work_size, int32_t arena_size) {
  if (g_engine.started == 0) return -1;
  g_engine.started = 0;
  if (h4create(&g_engine.table_pool, tables, static_cast<int16_t>(sizeof(TableState)), 5) < 0) return -1;
  g_engine.table_head = -1;
  g_engine.current = -1;
  g_engine.last_error = 0;
  if (w4init(5, 0, 0) < 0) return -1;  // the window pool and the full-screen window; draws nothing
  if (h4create(&g_engine.index_pool, indexes, static_cast<int16_t>(sizeof(IndexState)), 5) < 0) return -1;
  if (h4create(&g_engine.block_pool, blocks, static_cast<int16_t>(sizeof(BlockBuffer)), 5) < 0) return -1;
  g_engine.work = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(work_size > 0 ? work_size : 0)));
  if (g_engine.work == nullptr) return -1;
  g_engine.work_size = work_size;
  m4init(arena_size, 0, 65536);  // without an arena the engine works unbuffered
  return 0;
}
