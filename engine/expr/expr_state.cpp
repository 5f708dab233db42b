// The expression module's engine-wide state, its reset for tests, and the report of an
// evaluation that runs out of work buffer room.
#include "expr/expr.h"
#include "expr/expr_internal.h"

ExprState g_expr;

// The module holds no memory of its own (the work buffer belongs to the engine), so a
// reset only returns the compile and evaluation state to its load-time values.
void e3reset() { g_expr = ExprState{}; }

int16_t e3room_failed(E3Entry* entry) {
  entry->length = -1;
  u4error(E4CAPACITY, g_expr.text);
  return -1;
}
