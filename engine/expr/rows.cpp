// The operator table: every operand kind, logical constant, operator and function of
// the expression language, with its priority and argument and result types. Compiled
// expressions store row positions, so the rows keep exactly this order.
#include "expr/expr.h"
#include "expr/expr_internal.h"

namespace {
// Builds the operator table at compile time and answers questions about single rows. The parser
// looks names up here and emits row positions, its operator stack is ordered by the priorities,
// and e3run switches on a row's op, so one row ties together spelling, binding, types and
// operation. Case matters in the type letters: d is a date as a day number and D a date as text, N
// is a double and n a numeric field still in text form. The static_asserts below the table stop
// the build when a named position no longer holds its row.
constexpr int16_t C = 'C', N = 'N', n = 'n', D = 'D', d = 'd', L = 'L';

// One row; the name is copied into its zero-padded field.
constexpr E3Row row(int16_t group, const char* name, E3Op op, int16_t priority, int16_t result, int16_t count,
                    int16_t a1, int16_t a2, int16_t a3) {
  // Zeroing the whole row first terminates the name, since the loop below copies no zero byte.
  E3Row r{};
  r.group = group;
  int16_t length = 0;
  // The name field has 12 bytes, so a name of at most 11 characters stays terminated. A longer one
  // than the field holds fails the build, because a constant expression cannot write past an
  // array.
  while (name[length] != 0) {
    r.name[length] = name[length];
    length++;
  }
  // The scanner advances by this length after a match, 2 for "<>". Leaf rows get 0, which e3lookup
  // refuses to match as an operator prefix.
  r.name_length = length;
  r.op = op;
  r.priority = priority;
  r.result = result;
  r.arg_count = count;
  // Argument types stand in source order: number + date is N, d and date + number is d, N, each
  // with its own row.
  r.args[0] = a1;
  r.args[1] = a2;
  r.args[2] = a3;
  return r;
}
}  // namespace

// Order matters for lookup too. e3lookup returns the first row whose name begins the text, so "<>"
// and "<=" must precede "<", ">=" must precede ">", and "**" must precede "*". The parser does not
// look at types: "+" is emitted as row 26 even between texts, and the shared group 25 marks rows
// 26 to 29 as its alternatives. "#" has just a text row and reaches the other types through group
// 19. Equal priorities group to the left, so 2 ^ 3 ^ 2 is 64.
extern constexpr E3Row e3rows[] = {
    row(0, "", E3Op::leaf, 0, C, 0, 0, 0, 0),                // 0 character field
    row(1, "", E3Op::leaf, 0, L, 0, 0, 0, 0),                // 1 logical field
    row(2, "", E3Op::leaf, 0, d, 0, 0, 0, 0),                // 2 date field as day number
    row(3, "", E3Op::leaf, 0, D, 0, 0, 0, 0),                // 3 date field as text
    row(4, "", E3Op::leaf, 0, N, 0, 0, 0, 0),                // 4 numeric field as number
    row(5, "", E3Op::leaf, 0, n, 0, 0, 0, 0),                // 5 numeric field as text
    row(6, "", E3Op::leaf, 0, C, 0, 0, 0, 0),                // 6 character constant
    row(7, "", E3Op::leaf, 0, N, 0, 0, 0, 0),                // 7 numeric constant
    row(8, ".TRUE.", E3Op::true_, 0, L, 0, 0, 0, 0),         // 8
    row(8, ".T.", E3Op::true_, 0, L, 0, 0, 0, 0),            // 9
    row(10, ".FALSE.", E3Op::false_, 0, L, 0, 0, 0, 0),      // 10
    row(10, ".F.", E3Op::false_, 0, L, 0, 0, 0, 0),          // 11
    row(12, ".NOT.", E3Op::not_, 0, L, 1, L, 0, 0),          // 12
    row(17, "^", E3Op::power, 9, N, 2, N, N, 0),             // 13
    row(17, "**", E3Op::power, 9, N, 2, N, N, 0),            // 14
    row(19, "#", E3Op::ne, 6, L, 2, C, C, 0),                // 15
    row(19, "<>", E3Op::ne, 6, L, 2, C, C, 0),               // 16
    row(19, "<>", E3Op::ne, 6, L, 2, N, N, 0),               // 17
    row(19, "<>", E3Op::ne, 6, L, 2, d, d, 0),               // 18
    row(19, "<>", E3Op::ne, 6, L, 2, L, L, 0),               // 19
    row(21, ">=", E3Op::ge, 6, L, 2, C, C, 0),               // 20
    row(21, ">=", E3Op::ge, 6, L, 2, N, N, 0),               // 21
    row(21, ">=", E3Op::ge, 6, L, 2, d, d, 0),               // 22
    row(23, "<=", E3Op::le, 6, L, 2, C, C, 0),               // 23
    row(23, "<=", E3Op::le, 6, L, 2, N, N, 0),               // 24
    row(23, "<=", E3Op::le, 6, L, 2, d, d, 0),               // 25
    row(25, "+", E3Op::add, 7, N, 2, N, N, 0),               // 26
    row(25, "+", E3Op::add, 7, d, 2, N, d, 0),               // 27
    row(25, "+", E3Op::add, 7, d, 2, d, N, 0),               // 28
    row(25, "+", E3Op::concat, 7, C, 2, C, C, 0),            // 29
    row(30, "-", E3Op::sub, 7, N, 2, N, N, 0),               // 30
    row(30, "-", E3Op::sub, 7, N, 2, d, d, 0),               // 31
    row(30, "-", E3Op::sub, 7, d, 2, d, N, 0),               // 32
    row(30, "-", E3Op::concat_trim, 7, C, 2, C, C, 0),       // 33
    row(40, "*", E3Op::mul, 8, N, 2, N, N, 0),               // 34
    row(50, "/", E3Op::div, 8, N, 2, N, N, 0),               // 35
    row(70, "$", E3Op::contains, 6, L, 2, C, C, 0),          // 36
    row(80, "=", E3Op::eq, 6, L, 2, C, C, 0),                // 37
    row(80, "=", E3Op::eq, 6, L, 2, N, N, 0),                // 38
    row(80, "=", E3Op::eq, 6, L, 2, d, d, 0),                // 39
    row(80, "=", E3Op::eq, 6, L, 2, L, L, 0),                // 40
    row(100, ">", E3Op::gt, 6, L, 2, C, C, 0),               // 41
    row(100, ">", E3Op::gt, 6, L, 2, N, N, 0),               // 42
    row(100, ">", E3Op::gt, 6, L, 2, d, d, 0),               // 43
    row(110, "<", E3Op::lt, 6, L, 2, C, C, 0),               // 44
    row(110, "<", E3Op::lt, 6, L, 2, N, N, 0),               // 45
    row(110, "<", E3Op::lt, 6, L, 2, d, d, 0),               // 46
    row(150, ".OR.", E3Op::or_, 3, L, 2, L, L, 0),           // 47
    row(160, ".AND.", E3Op::and_, 4, L, 2, L, L, 0),         // 48
    row(170, "STOD", E3Op::stod, 0, d, 1, C, 0, 0),          // 49
    row(175, "CTOD", E3Op::ctod, 0, d, 1, C, 0, 0),          // 50
    row(180, "DTOS", E3Op::dtos, 0, C, 1, D, 0, 0),          // 51
    row(180, "DTOS", E3Op::dtos, 0, C, 1, d, 0, 0),          // 52
    row(185, "DTOC", E3Op::dtoc, 0, C, 1, D, 0, 0),          // 53
    row(185, "DTOC", E3Op::dtoc, 0, C, 1, d, 0, 0),          // 54
    row(190, "DATE", E3Op::date, 0, d, 0, 0, 0, 0),          // 55
    row(194, "DAY", E3Op::day, 0, N, 1, d, 0, 0),            // 56
    row(194, "DAY", E3Op::day, 0, N, 1, D, 0, 0),            // 57
    row(196, "MONTH", E3Op::month, 0, N, 1, d, 0, 0),        // 58
    row(196, "MONTH", E3Op::month, 0, N, 1, D, 0, 0),        // 59
    row(198, "YEAR", E3Op::year, 0, N, 1, d, 0, 0),          // 60
    row(198, "YEAR", E3Op::year, 0, N, 1, D, 0, 0),          // 61
    row(200, "DELETED", E3Op::deleted, 0, L, 0, 0, 0, 0),    // 62
    row(210, "DEL", E3Op::del, 0, C, 0, 0, 0, 0),            // 63
    row(220, "IIF", E3Op::iif, 0, C, 3, L, C, C),            // 64
    row(220, "IIF", E3Op::iif, 0, N, 3, L, N, N),            // 65
    row(220, "IIF", E3Op::iif, 0, L, 3, L, L, L),            // 66
    row(220, "IIF", E3Op::iif, 0, d, 3, L, d, d),            // 67
    row(230, "RECCOUNT", E3Op::reccount, 0, N, 0, 0, 0, 0),  // 68
    row(240, "RECNO", E3Op::recno, 0, N, 0, 0, 0, 0),        // 69
    row(250, "STR", E3Op::str, 0, C, 3, N, N, N),            // 70
    row(260, "SUBSTR", E3Op::substr, 0, C, 3, C, N, N),      // 71
    row(270, "TIME", E3Op::time, 0, C, 0, 0, 0, 0),          // 72
    row(280, "UPPER", E3Op::upper, 0, C, 1, C, 0, 0),        // 73
    row(290, "VAL", E3Op::val, 0, N, 1, C, 0, 0),            // 74
    row(-1, "", E3Op::end, 0, 0, 0, 0, 0, 0),                // end row
};

// Positions run from 0 to 75, hence 76 rows. Adding or dropping a row shifts the positions after
// it; the count alone does not notice two rows being swapped.
static_assert(sizeof(e3rows) / sizeof(e3rows[0]) == E3END_ROW + 1);

// The positions the compiler and the evaluator name are tied to the rows that hold them.
static_assert(e3rows[E3LEAF_TEXT].op == E3Op::leaf && e3rows[E3LEAF_NUMBER].op == E3Op::leaf &&
              e3rows[E3OPERATOR_FIRST].op != E3Op::leaf);
// An operand starting with a point is looked up in this range before it is tried as a number, so
// .T. is matched here while .5 falls through to the number scan.
static_assert(e3rows[E3DOTTED_FIRST].op == E3Op::true_ && e3rows[E3DOTTED_LAST].op == E3Op::not_);
// Priority 0 just outside both ends shows that no binary operator was left out at the edges, where
// e3operator would not find it. Functions need no priority because they are emitted as soon as
// their arguments are parsed.
static_assert(e3rows[E3BINARY_FIRST].priority > 0 && e3rows[E3BINARY_LAST].priority > 0 &&
              e3rows[E3BINARY_FIRST - 1].priority == 0 && e3rows[E3FUNCTION_FIRST].priority == 0);
// The parser compares against these positions to supply default arguments, turning STR(x) into
// STR(x, 10, 0), and to parse what .NOT. applies to.
static_assert(e3rows[E3ROW_STR].op == E3Op::str && e3rows[E3ROW_SUBSTR].op == E3Op::substr &&
              e3rows[E3ROW_NOT].op == E3Op::not_);
// Function lookup passes this row as its last one and relies on group -1 to stop there.
static_assert(e3rows[E3END_ROW].op == E3Op::end && e3rows[E3END_ROW].group == -1);

// Describes one operator or function row: position 29 gives "+", 2 arguments and result C. Either
// output pointer may be null.
const char* e4operator(int16_t row, int16_t* arg_count, char* result) {
  // Operand kinds 0 to 7, negative positions and the end row give null and leave both outputs
  // untouched, so the return value has to be checked before they are read.
  if (row < E3OPERATOR_FIRST || row >= E3END_ROW) return nullptr;
  const E3Row& r = e3rows[row];
  if (arg_count) *arg_count = r.arg_count;
  if (result) *result = static_cast<char>(r.result);
  // The name points into the static table, so it stays valid and must not be freed.
  return r.name;
}
