// Returns the index module to its load-time state (for tests).
#include "base/base.h"
void i3reset() {}
