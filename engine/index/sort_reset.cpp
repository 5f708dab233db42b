// Returns the key sort and sequential transfer state to load time (for tests).
#include "base/base.h"
void s3reset() {}
