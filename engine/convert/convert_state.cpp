// The conversion module's engine-wide state (the shared conversion buffer and number
// result) and its reset for tests.
#include "base/base.h"
#include "convert/convert.h"

ConvertState g_convert;

void c3reset() { g_convert = ConvertState{}; }
