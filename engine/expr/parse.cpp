// Expression scanner and parser: a recursive-descent scan of the expression text with an
// operator stack, writing postfix compiled code into the work buffer. The compile state
// lives in g_expr; the operator stack in the work buffer's last 128 bytes.
#include <string>

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "table/table.h"

namespace {

bool is_blank(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

void skip_blanks() {
  while (is_blank(*g_expr.scan)) g_expr.scan++;
}

int16_t name_length(const char* p) {
  int16_t n = 0;
  while (n < 32767 && u4name_char(static_cast<unsigned char>(p[n]))) n++;
  return n;
}

// Reports number with the expression text and fails.
int16_t fail(int16_t number) {
  u4error(number, g_expr.text);
  return -1;
}

// Appends an optional code word and count bytes to the compiled code; 540 when the
// output would pass its limit (nothing is written then).
int16_t e3emit(const void* bytes, int32_t count, bool with_code = false, int16_t code = 0) {
  int32_t need = count + (with_code ? 2 : 0);
  if (g_expr.out_length + need > g_expr.out_limit) return fail(E4CAPACITY);
  uint8_t* out = g_engine.work + g_expr.out_length;
  if (with_code) {
    u4put16(out, static_cast<uint16_t>(code));
    out += 2;
  }
  if (count > 0) std::memcpy(out, bytes, static_cast<size_t>(count));
  g_expr.out_length += need;
  return 0;
}

int16_t e3emit_word(int16_t word) { return e3emit(nullptr, 0, true, word); }

int16_t e3emit_number(double value) {
  uint8_t bytes[8];
  u4putdouble(bytes, value);
  return e3emit(bytes, 8, true, 7);
}

uint8_t* stack_slot(int16_t i) { return g_engine.work + g_engine.work_size - 128 + 2 * i; }

int16_t e3push(int16_t entry) {
  if (g_expr.stack_depth >= E3STACK_MAX) return fail(E4CAPACITY);
  u4put16(stack_slot(g_expr.stack_depth++), static_cast<uint16_t>(entry));
  return 0;
}

int16_t e3top() {
  if (g_expr.stack_depth == 0) return E3STACK_EMPTY;
  return static_cast<int16_t>(u4get16(stack_slot(static_cast<int16_t>(g_expr.stack_depth - 1))));
}

int16_t e3pop() {
  int16_t entry = e3top();
  if (g_expr.stack_depth > 0) g_expr.stack_depth--;
  return entry;
}

// Decimal text to a double, as the standard conversion reads it but with "d" or "D"
// also introducing the exponent: [sign] digits [. digits] [exponent]. Sets *end past
// what was accepted; nothing acceptable gives 0 with *end = text.
double scan_number(const char* text, const char** end) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = text;
  if (*p == '+' || *p == '-') p++;
  int32_t digits = 0;
  while (digit(*p)) p++, digits++;
  if (*p == '.') {
    p++;
    while (digit(*p)) p++, digits++;
  }
  if (digits == 0) {
    *end = text;
    return 0;
  }
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (digit(*q)) {
      while (digit(*q)) q++;
      p = q;
    }
  }
  *end = p;
  std::string copy(text, p);
  for (char& c : copy)
    if (c == 'd' || c == 'D') c = 'e';
  return std::strtod(copy.c_str(), nullptr);
}

bool starts_with_word(const char* p, const char* word) {
  for (; *word != 0; p++, word++) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *word) return false;
  }
  return true;
}

int16_t e3level();

// function: name ( [level {, level}] )
int16_t e3function() {
  int16_t n = name_length(g_expr.scan);
  int16_t row = e3lookup(g_expr.scan, n, E3FUNCTION_FIRST, E3END_ROW);
  if (row < 0) return fail(E4FUNCTION);
  g_expr.scan += n;
  skip_blanks();
  g_expr.scan++;  // the "("
  if (e3push(E3MARK_PAREN) < 0) return -1;
  int16_t count = 0;
  for (;;) {
    if (*g_expr.scan == 0) return fail(E4PARENTHESIS);
    if (*g_expr.scan == ')') break;
    if (e3level() < 0) return -1;
    count++;
    skip_blanks();
    if (*g_expr.scan == ')') break;
    if (*g_expr.scan != ',') return fail(E4ARGUMENT_END);
    g_expr.scan++;
  }
  g_expr.scan++;
  e3pop();
  // Trailing default arguments: STR(x) is STR(x, 10, 0), SUBSTR(s, b) is SUBSTR(s, b, 32767).
  const E3Row& r = e3rows[row];
  if (count != r.arg_count) {
    if (row == E3ROW_STR && count == 1) {
      if (e3emit_number(10) < 0) return -1;
      count = 2;
    }
    if (row == E3ROW_STR && count == 2) {
      if (e3emit_number(0) < 0) return -1;
      count = 3;
    }
    if (row == E3ROW_SUBSTR && count == 2) {
      if (e3emit_number(32767) < 0) return -1;
      count = 3;
    }
  }
  if (count != r.arg_count) {
    u4error(E4ARGUMENT_COUNT, "Expression", g_expr.text, "Function", r.name);
    return -1;
  }
  return e3emit_word(row);
}

// Field operand, after an optional alias: [alias ->] field name.
int16_t e3field(int16_t n) {
  const char* after = g_expr.scan + n;
  if (after[0] == '-' && after[1] == '>') {
    // The alias is held like a name of at most 9 characters; a longer one names no table.
    if (n > 9) return fail(E4ALIAS);
    char alias[10];
    std::memcpy(alias, g_expr.scan, static_cast<size_t>(n));
    alias[n] = 0;
    int16_t table = d4find(alias);
    if (table < 0) return fail(E4ALIAS);
    d4select(table);
    g_expr.scan = after + 2;
    n = name_length(g_expr.scan);
  }
  if (n <= 10) {
    char name[11];
    std::memcpy(name, g_expr.scan, static_cast<size_t>(n));
    name[n] = 0;
    int32_t ref = f4ref(name);
    if (ref != -1) {
      auto index = static_cast<int16_t>(ref & 0xFFFF);
      auto table = static_cast<int16_t>(ref >> 16);
      int16_t kind = -1;
      switch (f4type(index, table)) {
        case 'C': kind = 0; break;
        case 'L': kind = 1; break;
        case 'D': kind = 3; break;
        case 'N':
        case 'F': kind = 5; break;
        default: break;
      }
      if (kind >= 0) {
        g_expr.scan += n;
        uint8_t words[4];
        u4put16(words, static_cast<uint16_t>(index));
        u4put16(words + 2, static_cast<uint16_t>(table));
        return e3emit(words, 4, true, kind);
      }
    }
  }
  return fail(E4OPERAND);
}

// operand: ( level ) | dotted word | .NOT. level | number | 'text' | "text"
//        | function | [alias ->] field
int16_t e3operand() {
  skip_blanks();
  char c = *g_expr.scan;
  if (c == '(') {
    g_expr.scan++;
    if (e3push(E3MARK_PAREN) < 0 || e3level() < 0) return -1;
    skip_blanks();
    if (*g_expr.scan != ')') return fail(E4PARENTHESIS);
    g_expr.scan++;
    e3pop();
    return 0;
  }
  if (c == '.') {
    int16_t row = e3lookup(g_expr.scan, 0, E3DOTTED_FIRST, E3DOTTED_LAST);
    if (row >= 0) {
      g_expr.scan += e3rows[row].name_length;
      if (row == E3ROW_NOT) {
        if (e3push(E3MARK_NOT) < 0 || e3level() < 0) return -1;
        e3pop();
      }
      return e3emit_word(row);
    }
  }
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
    const char* end;
    double value = scan_number(g_expr.scan, &end);
    if (e3emit_number(value) < 0) return -1;
    // A point right before .AND., .OR. or .NOT. belongs to the operator: 5.AND.X.
    if (end > g_expr.scan &&
        (starts_with_word(end - 1, ".AND.") || starts_with_word(end - 1, ".OR.") || starts_with_word(end - 1, ".NOT.")))
      end--;
    g_expr.scan = end;
    return 0;
  }
  if (c == '\'' || c == '"') {
    const char* close = std::strchr(g_expr.scan + 1, c);
    if (close == nullptr) return fail(E4STRING);
    int32_t count = static_cast<int32_t>(close - g_expr.scan - 1);
    if (count > 32767) return fail(E4CAPACITY);
    uint8_t word[2];
    u4put16(word, static_cast<uint16_t>(count));
    if (e3emit(word, 2, true, 6) < 0 || e3emit(g_expr.scan + 1, count) < 0) return -1;
    g_expr.scan = close + 1;
    return 0;
  }
  if (u4name_char(static_cast<unsigned char>(c))) {
    int16_t n = name_length(g_expr.scan);
    const char* next = g_expr.scan + n;
    while (is_blank(*next)) next++;
    if (*next == '(') return e3function();
    int16_t before = g_engine.current;
    int16_t rc = e3field(n);
    g_engine.current = before;  // an alias selects its table for this operand only
    return rc;
  }
  return fail(E4OPERAND);
}

// Next binary operator: its row, 0 at the end of a level (zero byte, ")" or ","), -1
// after reporting 575.
int16_t e3operator() {
  skip_blanks();
  char c = *g_expr.scan;
  if (c == 0 || c == ')' || c == ',') return 0;
  int16_t row = e3lookup(g_expr.scan, 0, E3BINARY_FIRST, E3BINARY_LAST);
  if (row < 0) return fail(E4OPERATOR);
  g_expr.scan += e3rows[row].name_length;
  return row;
}

// level: operand {operator operand}, left associative by the operators' priorities.
int16_t e3level() {
  for (;;) {
    if (e3operand() < 0) return -1;
    int16_t op = e3operator();
    if (op < 0) return -1;
    if (op == 0) {
      while (e3top() >= 0)
        if (e3emit_word(e3pop()) < 0) return -1;
      return 0;
    }
    while (e3top() >= 0 && e3rows[e3top()].priority >= e3rows[op].priority)
      if (e3emit_word(e3pop()) < 0) return -1;
    if (e3push(op) < 0) return -1;
  }
}

}  // namespace

int16_t e3lookup(const char* text, int16_t length, int16_t first, int16_t last) {
  bool given = length > 0;
  if (!given) {
    length = 0;
    while (length < 19 && text[length] != ' ' && text[length] != 0) length++;
  }
  if (length > 19) length = 19;
  if (length == 0) return -1;
  char copy[19];
  for (int16_t i = 0; i < length; i++) {
    char c = text[i];
    copy[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (int16_t r = first; r <= last && e3rows[r].group != -1; r++) {
    const E3Row& row = e3rows[r];
    if (row.name[0] != copy[0]) continue;
    int16_t size = row.name_length;
    if (!given) {
      if (size > 0 && size <= length && std::memcmp(row.name, copy, static_cast<size_t>(size)) == 0) return r;
    } else if (length <= size && std::memcmp(row.name, copy, static_cast<size_t>(length)) == 0 &&
               (length >= 4 || length == size)) {
      return r;
    }
  }
  return -1;
}

int32_t f4ref(const char* name) {
  TableState* table = d3table(g_engine.current);
  if (table == nullptr) {
    u4error(E4NO_TABLE, "When Calling 'f4ref()'");
    return -1;
  }
  char wanted[10];
  int n = 0;
  while (n < 10 && name[n] != ' ' && name[n] != 0) {
    char c = name[n];
    wanted[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (n == 0) {
    u4error(E4FIELD_NAME);
    return -1;
  }
  for (int16_t i = 0; i < table->field_count; i++) {
    const char* stored = table->fields[i].name;
    if (std::memcmp(stored, wanted, static_cast<size_t>(n)) == 0 && (n == 10 || stored[n] == ' ' || stored[n] == 0))
      return (static_cast<int32_t>(g_engine.current) << 16) | static_cast<uint16_t>(i);
  }
  u4error(E4FIELD_NAME, name);
  return -1;
}

int16_t e4parse(const char* text, uint8_t** out) {
  g_expr.text = text;
  g_expr.scan = text;
  g_expr.out_length = 0;
  g_expr.stack_depth = 0;
  // Without a work buffer big enough for the operator stack and a header there is no
  // room to compile in.
  if (g_engine.work == nullptr || g_engine.work_size <= 128) return fail(E4CAPACITY);
  g_expr.out_limit = g_engine.work_size - 128;
  size_t size = std::strlen(text) + 1;
  if (size > static_cast<size_t>(g_expr.out_limit)) return fail(E4CAPACITY);

  const int16_t before = g_engine.current;
  if (e3emit_word(6) < 0 || e3emit_word(static_cast<int16_t>(size)) < 0 ||
      e3emit(text, static_cast<int32_t>(size)) < 0 || e3emit_word(before) < 0)
    return -1;
  const int32_t first = g_expr.out_length;
  int16_t rc = e3level();
  g_engine.current = before;
  if (rc < 0) return -1;
  if (g_expr.stack_depth != 0) return fail(E4OPERATORS_LEFT);
  if (e3emit_word(-1) < 0) return -1;
  if (e4type_check(g_engine.work + first) < 0) return -1;

  auto* block = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(g_expr.out_length)));
  if (block == nullptr) return -1;
  std::memcpy(block, g_engine.work, static_cast<size_t>(g_expr.out_length));
  *out = block;
  return static_cast<int16_t>(g_expr.out_length);
}
