// Expression evaluation: one pass over compiled code with values built back to back in
// the work buffer, the value and key forms of a result, and field access.
#include <cassert>
#include <cmath>
#include <cstdio>

#include "convert/convert.h"
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "table/table.h"

namespace {

const FieldRecord* field_record(int16_t field, int16_t handle, TableState** table) {
  TableState* t = d3table(handle);
  if (t == nullptr || field < 0 || field >= t->field_count) return nullptr;
  if (table != nullptr) *table = t;
  return &t->fields[field];
}

// Pushes the value just written at entry's address.
void push(int16_t& depth, int16_t type, int32_t length) {
  E3Entry& e = g_expr.entries[depth];
  e.type = type;
  e.length = static_cast<int16_t>(length);
  g_expr.free -= length;
  g_expr.entries[depth + 1].value = e.value + length;
  depth++;
}

// Reads a field leaf of kind 0 to 5 into entry depth.
int16_t read_field(int16_t kind, const uint8_t* leaf, int16_t& depth) {
  const auto index = static_cast<int16_t>(u4get16(leaf));
  const auto handle = static_cast<int16_t>(u4get16(leaf + 2));
  TableState* table = nullptr;
  const FieldRecord* f = field_record(index, handle, &table);
  // Tables are never closed, so a compiled field always names a live field.
  assert(f != nullptr);
  E3Entry* e = &g_expr.entries[depth];
  const uint8_t* bytes = table->record + f->offset;
  const int16_t type = e3rows[kind].result;
  switch (kind) {
    case 0:
    case 5: {
      if (e3room(e, f->length) < 0) return -1;
      std::memcpy(e->value, bytes, f->length);
      if (kind == 5 && f->decimals > 0 && f->decimals < f->length) e->value[f->length - f->decimals - 1] = '.';
      push(depth, type, f->length);
      return 0;
    }
    case 3: {
      // A date text is always eight characters; a field of another length (only a
      // damaged table has one) is cut or blank-padded to eight.
      if (e3room(e, 8) < 0) return -1;
      uint16_t n = f->length < 8 ? f->length : 8;
      std::memcpy(e->value, bytes, n);
      std::memset(e->value + n, ' ', 8u - n);
      push(depth, type, 8);
      return 0;
    }
    case 1:
      if (e3room(e, 2) < 0) return -1;
      e3putl(e->value, f->length > 0 ? f4true((static_cast<int32_t>(handle) << 16) | index) : 0);
      push(depth, type, 2);
      return 0;
    case 2: {
      if (e3room(e, 8) < 0) return -1;
      uint8_t text[8];
      uint16_t n = f->length < 8 ? f->length : 8;
      std::memcpy(text, bytes, n);
      std::memset(text + n, ' ', 8u - n);
      // A field that holds no valid date reads as the blank date, so evaluation goes on.
      e3putd(e->value, c4julian_field(text));
      push(depth, type, 8);
      return 0;
    }
    default: {  // 4
      if (e3room(e, 8) < 0) return -1;
      const double* v = c4atod(reinterpret_cast<const char*>(bytes), static_cast<int16_t>(f->length));
      e3putd(e->value, *v);
      push(depth, type, 8);
      return 0;
    }
  }
}

// The key text of a computed number: integer digits filled with "0" on the left, a point
// and K decimals, 17 characters in all; 17 "*" when the integer digits do not fit; for a
// negative number every character c then becomes 92 - c, so that bytes sort as numbers.
void number_key(uint8_t* out, double x) {
  constexpr int width = 17;
  int k = g_engine.settings.key_decimals;
  if (k < 0) k = 0;
  if (k > 15) k = 15;
  const int places = width - k - 1;
  std::memset(out, '*', width);
  if (!std::isfinite(x) || std::fabs(x) >= 1e16) return;
  char digits[48];
  int n = std::snprintf(digits, sizeof digits, "%.*f", k, std::fabs(x));
  if (n <= 0 || n >= static_cast<int>(sizeof digits)) return;
  int integer = k > 0 ? n - k - 1 : n;  // digits before the point
  if (integer > places) return;
  if (integer == 1 && digits[0] == '0') integer = 0;  // below 1: only zeros before the point
  int at = 0;
  for (; at < places - integer; at++) out[at] = '0';
  for (int i = 0; i < integer; i++) out[at++] = static_cast<uint8_t>(digits[i]);
  out[at++] = '.';
  for (int i = 0; i < k; i++) out[at++] = static_cast<uint8_t>(digits[n - k + i]);
  if (x < 0)
    for (int i = 0; i < width; i++) out[i] = static_cast<uint8_t>(92 - out[i]);
}

// A numeric field's text made sortable: blanks and "-" become "0"; a "-" marks the value
// negative, and then every character c becomes 92 - c.
void field_key(uint8_t* text, int16_t length) {
  bool negative = false;
  for (int16_t i = 0; i < length; i++) {
    if (text[i] == ' ') text[i] = '0';
    if (text[i] == '-') {
      text[i] = '0';
      negative = true;
    }
  }
  if (negative)
    for (int16_t i = 0; i < length; i++) text[i] = static_cast<uint8_t>(92 - text[i]);
}

}  // namespace

uint8_t* e4vary(const uint8_t* compiled) {
  const uint16_t text_size = u4get16(compiled + 2);
  g_expr.text = reinterpret_cast<const char*>(compiled + 4);
  g_expr.table = static_cast<int16_t>(u4get16(compiled + 4 + text_size));
  const uint8_t* p = compiled + 6 + text_size;

  const int32_t size = g_engine.work_size;
  g_expr.free = size;
  g_expr.entries[0].value = g_engine.work;
  int16_t depth = 0;
  for (;;) {
    const auto code = static_cast<int16_t>(u4get16(p));
    if (code == -1) break;
    if (depth + 1 >= E3EVAL_STACK_MAX + 1) {
      u4error(E4CAPACITY, g_expr.text);
      return nullptr;
    }
    if (code >= E3OPERATOR_FIRST) {
      const int16_t count = e3rows[code].arg_count;
      assert(depth >= count);
      depth = static_cast<int16_t>(depth - count);
      for (int16_t i = 0; i < count; i++) g_expr.free += g_expr.entries[depth + i].length;
      E3Entry* a = &g_expr.entries[depth];
      e3run(code, a);
      if (a->length < 0) return nullptr;
      push(depth, a->type, a->length);
    } else if (code <= E3LEAF_FIELD_LAST) {
      if (read_field(code, p + 2, depth) < 0) return nullptr;
    } else if (code == E3LEAF_TEXT) {
      const uint16_t n = u4get16(p + 2);
      E3Entry* e = &g_expr.entries[depth];
      if (e3room(e, n) < 0) return nullptr;
      std::memcpy(e->value, p + 4, n);
      push(depth, 'C', n);
    } else {
      E3Entry* e = &g_expr.entries[depth];
      if (e3room(e, 8) < 0) return nullptr;
      e3putd(e->value, u4getdouble(p + 2));
      push(depth, 'N', 8);
    }
    p += e3element_size(p);
  }
  E3Entry* result = &g_expr.entries[0];
  if (size - g_expr.free != result->length) {
    u4error(E4INTERNAL, "e4vary: Return Length Discrepency");
    return nullptr;
  }
  if (e3room(result, 1) < 0) return nullptr;
  g_engine.work[result->length] = 0;
  g_expr.result_type = result->type;
  g_expr.result_length = result->length;
  return g_engine.work;
}

uint8_t* e4value(const uint8_t* compiled) {
  uint8_t* v = e4vary(compiled);
  if (v == nullptr) return nullptr;
  if (g_expr.result_type == 'n') {
    const double* x = c4atod(reinterpret_cast<const char*>(v), g_expr.result_length);
    e3putd(v, *x);
    g_expr.result_type = 'N';
    g_expr.result_length = 8;
    v[8] = 0;
  } else if (g_expr.result_type == 'd') {
    if (c3dt_dbf(v, e3getd(v)) < 0) return nullptr;
    g_expr.result_type = 'D';
    g_expr.result_length = 8;
    v[8] = 0;
  }
  return v;
}

uint8_t* e4key(const uint8_t* compiled) {
  uint8_t* v = e4vary(compiled);
  if (v == nullptr) return nullptr;
  switch (g_expr.result_type) {
    case 'N':
      number_key(v, e3getd(v));
      g_expr.result_type = 'n';
      g_expr.result_length = 17;
      v[17] = 0;
      break;
    case 'n': field_key(v, g_expr.result_length); break;
    case 'd':
      if (c3dt_dbf(v, e3getd(v)) < 0) return nullptr;
      g_expr.result_type = 'D';
      g_expr.result_length = 8;
      v[8] = 0;
      break;
    default: break;
  }
  return v;
}

char e4type() { return static_cast<char>(g_expr.result_type); }
int16_t e4length() { return g_expr.result_length; }

uint8_t* f4ptr(int16_t field, int16_t table) {
  TableState* t = nullptr;
  const FieldRecord* f = field_record(field, table, &t);
  return f == nullptr ? nullptr : t->record + f->offset;
}

char f4type(int16_t field, int16_t table) {
  const FieldRecord* f = field_record(field, table, nullptr);
  return f == nullptr ? 0 : f->type;
}

int16_t f4true(int32_t field_ref) {
  const uint8_t* p = f4ptr(static_cast<int16_t>(field_ref & 0xFFFF), static_cast<int16_t>(field_ref >> 16));
  if (p == nullptr) return 0;
  return (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') ? 1 : 0;
}
