// Stand-in for the engine's index open until the engine provides it; remove this file
// when engine/index declares i4open.
#include "base/base.h"

int16_t i4open(const char* name) {
  u4error(120, name);
  return -1;
}
