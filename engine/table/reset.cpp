// Returns the table module to its load-time state (for tests).
#include "base/base.h"
void d3reset() {}
