// Type check of compiled code: works out the type of every pending value, picks for each
// operator the row of its group whose argument types fit, and marks the field operands
// that must be read converted (date text as a day number, numeric text as a number).
#include "expr/expr.h"
#include "expr/expr_internal.h"

int16_t e3select(uint8_t* op_element, E3TypeEntry* args) {
  const int16_t named = static_cast<int16_t>(u4get16(op_element));
  const int16_t group = e3rows[named].group;
  for (int16_t r = named; group != 0 && e3rows[r].group == group; r++) {
    const E3Row& row = e3rows[r];
    bool fits = true;
    for (int16_t i = 0; i < row.arg_count && fits; i++) {
      int16_t want = row.args[i], have = args[i].type;
      // Only field leaves have the raw types 'n' and 'D'; they convert on request.
      fits = want == have || (want == 'N' && have == 'n') || (want == 'd' && have == 'D');
    }
    if (!fits) continue;
    for (int16_t i = 0; i < row.arg_count; i++) {
      if (row.args[i] == args[i].type) continue;
      uint16_t kind = u4get16(args[i].position);
      u4put16(args[i].position, kind == 3 ? 2 : 4);
    }
    u4put16(op_element, static_cast<uint16_t>(r));
    args[0].position = op_element + 2;
    args[0].type = row.result;
    return 0;
  }
  u4error(E4TYPES, "Expression:", g_expr.text, "", "Function:", e3rows[named].name);
  return -1;
}

int16_t e4type_check(uint8_t* first_element) {
  E3TypeEntry stack[E3TYPE_STACK_MAX + 1];
  int16_t depth = 0;
  uint8_t* p = first_element;
  for (;;) {
    const auto word = static_cast<int16_t>(u4get16(p));
    if (word == -1) {
      if (depth != 1) {
        u4error(E4INTERNAL, "e4type_check", g_expr.text);
        return -1;
      }
      g_expr.result_type = stack[0].type;
      return 0;
    }
    if (word >= 0 && word < E3OPERATOR_FIRST) {
      stack[depth].position = p;
      stack[depth].type = e3rows[word].result;
      depth++;
      p += e3element_size(p);
    } else {
      const int16_t count = e3rows[word].arg_count;
      if (depth < count) {
        u4error(E4INTERNAL, "e4type_check", g_expr.text);
        return -1;
      }
      depth = static_cast<int16_t>(depth - count);
      if (e3select(p, stack + depth) < 0) return -1;
      depth++;
      p += e3element_size(p);
    }
    if (depth > E3TYPE_STACK_MAX) {
      u4error(E4CAPACITY, g_expr.text);
      return -1;
    }
  }
}
