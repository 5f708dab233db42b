// Built-in operators and functions. Each works in place on its first argument's entry,
// the further arguments' values lying right after it in the work buffer, and leaves its
// result (value, type, length) there.
#include <cassert>
#include <cmath>
#include <ctime>

#include "convert/convert.h"
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "table/table.h"

namespace {

void set(E3Entry* a, int16_t type, int16_t length) {
  a->type = type;
  a->length = length;
}

void logical(E3Entry* a, bool value) {
  e3putl(a->value, value ? 1 : 0);
  set(a, 'L', 2);
}

void number(E3Entry* a, int16_t type, double value) {
  e3putd(a->value, value);
  set(a, type, 8);
}

// Arithmetic never stops an evaluation. Overflow gives the signed infinity, which
// compares beyond every finite value and shows as "*" in STR and in a key; results with
// no value (x / 0, 0 * infinity, infinity - infinity, a negative base raised to a
// fractional power) are 0.
double checked(double x) { return std::isnan(x) ? 0.0 : x; }

// Three-way comparison of a and b, by their type: -1, 0 or 1.
int16_t compare(const E3Entry* a, const E3Entry* b) {
  switch (a->type) {
    case 'C': {
      const int16_t n = a->length < b->length ? a->length : b->length;
      for (int16_t i = 0; i < n; i++)
        if (a->value[i] != b->value[i]) return a->value[i] < b->value[i] ? -1 : 1;
      return a->length < b->length ? -1 : 0;
    }
    case 'L': return (e3getl(a->value) != 0) != (e3getl(b->value) != 0) ? 1 : 0;
    default: {
      const double x = e3getd(a->value), y = e3getd(b->value);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
}

// A day number or a date text becomes the date text at a's address; false when the
// day number could not be placed (reported, the entry failed).
bool as_date_text(E3Entry* a) {
  if (a->type == 'd' && c3dt_dbf(a->value, e3getd(a->value)) < 0) {
    a->length = -1;
    return false;
  }
  set(a, 'C', 8);
  return true;
}

// First eight characters of a text, blanks beyond its end, terminated.
void first_eight(const E3Entry* a, char* out) {
  const int16_t n = a->length < 8 ? a->length : 8;
  std::memcpy(out, a->value, static_cast<size_t>(n));
  std::memset(out + n, ' ', static_cast<size_t>(8 - n));
  out[8] = 0;
}

// STOD and CTOD: the date text's day number, or 515 with the argument's text.
void day_number(E3Entry* a, const char* date) {
  double day = 0;
  if (c4julian(date, &day) < 0) {
    // The argument's text as context: terminate it in place when there is a byte to
    // spare behind it, otherwise give its first eight characters.
    char first[9];
    const char* context = first;
    if (g_expr.free > a->length) {
      a->value[a->length] = 0;
      context = reinterpret_cast<const char*>(a->value);
    } else {
      first_eight(a, first);
    }
    u4error(E4DATE, context);
    a->length = -1;
    return;
  }
  number(a, 'd', day);
}

TableState* expression_table() { return d3table(g_expr.table); }

void str(E3Entry* a) {
  const E3Entry* b = a + 1;
  const E3Entry* c = a + 2;
  const double x = e3getd(a->value);
  // Widths are cut to the 1 to 128 characters of the conversion; below 1 the text is empty.
  int32_t width = e3trunc(e3getd(b->value));
  int32_t decimals = e3trunc(e3getd(c->value));
  if (width < 1) width = 0;
  if (width > 128) width = 128;
  if (decimals > 15) decimals = 15;
  if (decimals < 0) decimals = 0;
  if (e3room(a, width) < 0) return;
  // c4ntoa gives "*" over the width for the infinities of an overflowed operation.
  if (width > 0)
    std::memcpy(a->value, c4ntoa(x, static_cast<int16_t>(width), static_cast<int16_t>(decimals)),
                static_cast<size_t>(width));
  set(a, 'C', static_cast<int16_t>(width));
}

void substr(E3Entry* a) {
  int64_t s = static_cast<int64_t>(e3trunc(e3getd(a[1].value))) - 1;
  if (s < 0) s = 0;
  if (s > a->length) {
    set(a, 'C', 0);
    return;
  }
  int64_t n = e3trunc(e3getd(a[2].value));
  if (n > a->length - s) n = a->length - s;
  if (n < 0) n = 0;
  std::memmove(a->value, a->value + s, static_cast<size_t>(n));
  set(a, 'C', static_cast<int16_t>(n));
}

void concat_trim(E3Entry* a) {
  const E3Entry* b = a + 1;
  int16_t keep = a->length;
  while (keep > 0 && (a->value[keep - 1] == ' ' || a->value[keep - 1] == 0)) keep--;
  const int16_t moved = static_cast<int16_t>(a->length - keep);
  std::memmove(a->value + keep, b->value, static_cast<size_t>(b->length));
  std::memset(a->value + keep + b->length, ' ', static_cast<size_t>(moved));
  set(a, 'C', static_cast<int16_t>(a->length + b->length));
}

bool contains(const E3Entry* a, const E3Entry* b) {
  if (a->length > b->length) return false;
  for (int32_t i = 0; i + a->length <= b->length; i++)
    if (std::memcmp(b->value + i, a->value, static_cast<size_t>(a->length)) == 0) return true;
  return false;
}

void time_of_day(E3Entry* a) {
  struct tm local {};
  if (!u4sys->localtime(u4sys->now(), &local)) local = tm{};
  char* out = reinterpret_cast<char*>(a->value);
  c4ltoa(local.tm_hour, out, -2);
  out[2] = ':';
  c4ltoa(local.tm_min, out + 3, -2);
  out[5] = ':';
  c4ltoa(local.tm_sec, out + 6, -2);
  set(a, 'C', 8);
}

}  // namespace

void e3run(int16_t row, E3Entry* a) {
  E3Entry* b = a + 1;
  E3Entry* c = a + 2;
  switch (e3rows[row].op) {
    case E3Op::true_:
    case E3Op::false_:
      if (e3room(a, 2) < 0) return;
      logical(a, e3rows[row].op == E3Op::true_);
      return;
    case E3Op::not_: logical(a, e3getl(a->value) == 0); return;
    case E3Op::power: {
      const double x = e3getd(a->value), y = e3getd(b->value);
      number(a, 'N', checked(std::pow(x, y)));
      return;
    }
    case E3Op::ne: {
      if (e3room(a, 2) < 0) return;
      e3putl(a->value, compare(a, b));
      set(a, 'L', 2);
      return;
    }
    case E3Op::eq:
    case E3Op::gt:
    case E3Op::lt:
    case E3Op::ge:
    case E3Op::le: {
      if (e3room(a, 2) < 0) return;
      const int16_t v = compare(a, b);
      const E3Op op = e3rows[row].op;
      logical(a, op == E3Op::eq   ? v == 0
                 : op == E3Op::gt ? v > 0
                 : op == E3Op::lt ? v < 0
                 : op == E3Op::ge ? v >= 0
                                  : v <= 0);
      return;
    }
    case E3Op::add: {
      const int16_t type = b->type == 'd' ? 'd' : a->type;
      number(a, type, checked(e3getd(a->value) + e3getd(b->value)));
      return;
    }
    case E3Op::concat: set(a, 'C', static_cast<int16_t>(a->length + b->length)); return;
    case E3Op::sub: {
      const int16_t type = a->type == b->type ? 'N' : 'd';
      number(a, type, checked(e3getd(a->value) - e3getd(b->value)));
      return;
    }
    case E3Op::concat_trim: concat_trim(a); return;
    case E3Op::mul: number(a, 'N', checked(e3getd(a->value) * e3getd(b->value))); return;
    case E3Op::div: {
      const double y = e3getd(b->value);
      number(a, 'N', y == 0 ? 0.0 : checked(e3getd(a->value) / y));
      return;
    }
    case E3Op::contains: {
      if (e3room(a, 2) < 0) return;
      logical(a, contains(a, b));
      return;
    }
    case E3Op::or_: logical(a, e3getl(a->value) != 0 || e3getl(b->value) != 0); return;
    case E3Op::and_: logical(a, e3getl(a->value) != 0 && e3getl(b->value) != 0); return;
    case E3Op::stod: {
      if (e3room(a, 8) < 0) return;
      char date[9];
      first_eight(a, date);
      day_number(a, date);
      return;
    }
    case E3Op::ctod: {
      if (e3room(a, 8) < 0) return;
      char text[9];
      first_eight(a, text);
      day_number(a, c4dt_unformat(text, "MM/DD/YY"));
      return;
    }
    case E3Op::dtos: as_date_text(a); return;
    case E3Op::dtoc: {
      if (!as_date_text(a)) return;
      char date[9];
      first_eight(a, date);
      std::memcpy(a->value, c4dt_format(date, "MM/DD/YY"), 8);
      return;
    }
    case E3Op::date: {
      if (e3room(a, 8) < 0) return;
      number(a, 'd', static_cast<double>(u4sys->now() / 86400 + 2440588));
      return;
    }
    case E3Op::day:
    case E3Op::month:
    case E3Op::year: {
      if (!as_date_text(a)) return;
      const E3Op op = e3rows[row].op;
      const int16_t at = op == E3Op::day ? 6 : op == E3Op::month ? 4 : 0;
      const int16_t n = op == E3Op::year ? 4 : 2;
      number(a, 'N', *c4atod(reinterpret_cast<const char*>(a->value) + at, n));
      return;
    }
    case E3Op::deleted: {
      if (e3room(a, 2) < 0) return;
      TableState* t = expression_table();
      logical(a, t != nullptr && t->record[0] == '*');
      return;
    }
    case E3Op::del: {
      if (e3room(a, 2) < 0) return;
      TableState* t = expression_table();
      a->value[0] = t != nullptr ? t->record[0] : ' ';
      set(a, 'C', 1);
      return;
    }
    case E3Op::iif: {
      const E3Entry* chosen = e3getl(a->value) != 0 ? b : c;
      std::memmove(a->value, chosen->value, static_cast<size_t>(chosen->length));
      set(a, chosen->type, chosen->length);
      return;
    }
    case E3Op::reccount: {
      if (e3room(a, 8) < 0) return;
      if (expression_table() == nullptr) {
        number(a, 'N', 0);
        return;
      }
      const int16_t before = d4select(g_expr.table);
      const int32_t count = d4reccount();
      g_engine.current = before;  // also when there was no current table before
      if (count < 0) {
        a->length = -1;
        return;
      }
      number(a, 'N', count);
      return;
    }
    case E3Op::recno: {
      if (e3room(a, 8) < 0) return;
      TableState* t = expression_table();
      number(a, 'N', t != nullptr ? t->recno : 0);
      return;
    }
    case E3Op::str: str(a); return;
    case E3Op::substr: substr(a); return;
    case E3Op::time:
      if (e3room(a, 8) < 0) return;
      time_of_day(a);
      return;
    case E3Op::upper: {
      if (e3room(a, a->length + 1) < 0) return;
      a->value[a->length] = 0;
      for (uint8_t* p = a->value; *p != 0; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<uint8_t>(*p - 'a' + 'A');
      return;
    }
    case E3Op::val: {
      if (e3room(a, 8) < 0) return;
      number(a, 'N', *c4atod(reinterpret_cast<const char*>(a->value), a->length));
      return;
    }
    case E3Op::leaf:
    case E3Op::end: break;
  }
  assert(false && "operand rows are read by the evaluator");
}
