// The window manager's engine-wide state and its return to load-time values (for tests).
#include <initializer_list>

#include "window/window.h"

WindowState g_window;

void w3reset() {
  if (g_window.pool != nullptr) {
    int16_t count = h4count(g_window.pool);
    for (int16_t h = 0; h < count; h++) {
      auto* w = h4rec<WindowRecord>(g_window.pool, h);
      if (w->in_use != 1) continue;
      u4free(w->contents);
      u4free(w->under);
      u4free(w->title);
    }
  }
  for (uint8_t** pool : {&g_window.pool, &g_window.items_a, &g_window.items_b}) h4destroy(pool);
  g_window = WindowState{};
}
