// Returns the expr module to its load-time state (for tests).
#include "base/base.h"
void e3reset() {}
