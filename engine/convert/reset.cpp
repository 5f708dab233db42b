// Returns the convert module to its load-time state (for tests).
#include "base/base.h"
void c3reset() {}
