// Expression language internals shared by its files: the operator table, the compile
// and evaluation state, and the steps the parser, type check and evaluator share.
#pragma once
#include <cstdint>
#include <cstring>

#include "expr/expr.h"

// What a row of the operator table computes. Rows of one group share an operation,
// except the two text rows of "+" and "-".
enum class E3Op : uint8_t {
  leaf,
  true_,
  false_,
  not_,
  power,
  ne,
  ge,
  le,
  add,
  concat,
  sub,
  concat_trim,
  mul,
  div,
  contains,
  eq,
  gt,
  lt,
  or_,
  and_,
  stod,
  ctod,
  dtos,
  dtoc,
  date,
  day,
  month,
  year,
  deleted,
  del,
  iif,
  reccount,
  recno,
  str,
  substr,
  time,
  upper,
  val,
  end
};

struct E3Row {
  int16_t group;  // rows of one group are alternatives; -1 ends the table
  int16_t name_length;
  char name[12];  // upper case, zero-padded
  E3Op op;
  int16_t priority;  // binary operators (rows 13 to 48) only
  int16_t result;    // type letter
  int16_t arg_count;
  int16_t args[3];  // type letters, 0 where unused
};

// The operator table; its row positions are the entry indexes stored in compiled code.
// op_table.cpp ties every named position below to its row with a static_assert.
extern const E3Row e3rows[];
// Element kinds of compiled code: field leaves 0..5, the two constants, then operator rows.
constexpr int16_t E3LEAF_FIELD_LAST = 5, E3LEAF_TEXT = 6, E3LEAF_NUMBER = 7, E3OPERATOR_FIRST = 8;
constexpr int16_t E3DOTTED_FIRST = 8, E3DOTTED_LAST = 12;
constexpr int16_t E3BINARY_FIRST = 13, E3BINARY_LAST = 48;
constexpr int16_t E3FUNCTION_FIRST = 49;
constexpr int16_t E3END_ROW = 75;
constexpr int16_t E3ROW_STR = 70, E3ROW_SUBSTR = 71, E3ROW_NOT = 12;

// Bytes of the compiled element at p: a field leaf is its kind, field index and table
// handle; a text constant its kind, byte count and bytes; a number constant its kind
// and 8-byte double; an operator its row.
inline int32_t e3element_size(const uint8_t* p) {
  const auto kind = static_cast<int16_t>(p[0] | (p[1] << 8));
  if (kind >= E3OPERATOR_FIRST) return 2;
  if (kind <= E3LEAF_FIELD_LAST) return 6;
  if (kind == E3LEAF_TEXT) return 4 + (p[2] | (p[3] << 8));
  return 10;
}

// Operator stack entries besides row indexes.
constexpr int16_t E3MARK_PAREN = -3, E3MARK_NOT = -5, E3STACK_EMPTY = -2;
constexpr int E3STACK_MAX = 64;       // entries in the last 128 bytes of the work buffer
constexpr int E3TYPE_STACK_MAX = 18;  // values pending at once in the type check
constexpr int E3EVAL_STACK_MAX = 19;  // evaluation entries

// One pending value of an evaluation.
struct E3Entry {
  uint8_t* value;  // start of its bytes in the work buffer
  int16_t type;    // type letter
  int16_t length;  // bytes; -1 marks a failed operation
};

struct ExprState {
  // Compile.
  const char* text = nullptr;  // expression being compiled or evaluated (error context)
  const char* scan = nullptr;  // scan position in the text
  int32_t out_length = 0;      // bytes of compiled code in the work buffer
  int32_t out_limit = 0;       // work size - 128
  int16_t stack_depth = 0;     // operator stack entries
  // Evaluation.
  int16_t table = -1;  // the expression's table (DELETED, DEL, RECNO, RECCOUNT)
  int32_t free = 0;    // work buffer bytes not used by pending values
  E3Entry entries[E3EVAL_STACK_MAX + 1] = {};
  // Last result.
  int16_t result_type = 0;
  int16_t result_length = 0;
};
extern ExprState g_expr;

struct E3TypeEntry {
  uint8_t* position;  // element that made the value (a leaf) or just after its operator
  int16_t type;
};

// Lookup of a name in rows first..last: length <= 0 reads up to the first space or zero
// byte; a given length also accepts 4 or more leading letters of a name. -1 if none.
int16_t e3lookup(const char* text, int16_t length, int16_t first, int16_t last);
int16_t e3select(uint8_t* op_element, E3TypeEntry* args);
// 0 when at least n bytes are free from entry's value on; otherwise reports 540, marks
// the entry failed and returns -1. Both the evaluator's loop and the operators ask it,
// so it lives with the state it reads, and the operators never call into the loop.
int16_t e3room_failed(E3Entry* entry);
inline int16_t e3room(E3Entry* entry, int32_t n) { return g_expr.free >= n ? 0 : e3room_failed(entry); }
// Runs the operation of row on its first argument's entry (further arguments follow).
void e3run(int16_t row, E3Entry* a);

// Unaligned access to values in the work buffer.
inline double e3getd(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
inline void e3putd(uint8_t* p, double d) { std::memcpy(p, &d, sizeof d); }
inline int16_t e3getl(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void e3putl(uint8_t* p, int16_t v) { std::memcpy(p, &v, sizeof v); }

// A double used as a count or position: truncated toward zero, kept within int32 (and
// 0 for NaN), so that no conversion is ever undefined.
inline int32_t e3trunc(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(x);
}
