// Returns the window module to its load-time state (for tests).
#include "base/base.h"
void w3reset() {}
