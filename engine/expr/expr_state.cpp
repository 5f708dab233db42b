// The expression module's engine-wide state, and its reset for tests.
#include "expr/expr.h"
#include "expr/expr_internal.h"

ExprState g_expr;

// The module holds no memory of its own (the work buffer belongs to the engine), so a
// reset only returns the compile and evaluation state to its load-time values.
void e3reset() { g_expr = ExprState{}; }
