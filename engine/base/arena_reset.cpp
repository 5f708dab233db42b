// Gives the arena back and returns its state to load time (for tests).
#include "base/base.h"

void m3reset() {
  if (g_arena.base != nullptr) u4sys->free(g_arena.base);
  g_arena = ArenaState{};
}
