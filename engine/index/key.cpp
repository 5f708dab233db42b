// The key of the current record for an index: one path from the record to the text
// the build sorts and from that text to the key the index stores, taken alike by the
// build, by key maintenance and by anyone who looks up a record's own key.
#include <charconv>
#include <cstring>

#include "convert/convert.h"
#include "expr/expr.h"
#include "index/index_internal.h"
#include "table/table.h"

// Key text and stored key, by key kind:
//   "C" and every kind but "N" and "D": the value's text, exactly key length bytes; a
//       shorter text (an IIF whose character branches differ in length) is padded with
//       blanks, a longer one cut;
//   "N": the byte-sortable number text of e4key (a computed number with 2 decimals, a
//       numeric field with its own), stored as the number that text reads as, so a
//       computed number is stored rounded to 2 decimals wherever it is computed; a
//       field text in no writer's form is first replaced by the text of the number
//       it reads as (canonical_number_key);
//   "D": the "CCYYMMDD" text, stored as its day number; a date read from a text that
//       is not eight digits is keyed by the "CCYYMMDD" text of its day; a text that
//       holds no date (blank, or a damaged field) is stored as 1.0E100 and sorted
//       under eight 0xFF bytes, after every date, where that number compares.
// The invariant: the byte order of key texts is the order of the keys stored from
// them, so the sorted build, the tree's search and check agree. Every index file
// already on disk holds keys of these forms (a text in a writer's form keeps its key
// byte for byte), so they are the ones maintenance must compute too: a rewrite then
// finds the entry the build made.

namespace {

// Sorts after every "CCYYMMDD" text; its stored form is 1.0E100.
const uint8_t kNoDate[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

double number_of(const char* text, size_t length) {
  // Digits with at most one point and at most 15 significant digits: the digits as an
  // integer divided by a power of ten, both exact in a double, is the correctly
  // rounded value, the same that the full conversion gives.
  static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t digits = 0;
  int significant = 0;
  size_t point = length, i = 0;
  for (; i < length; i++) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (d <= 9 && significant < 15) {
      digits = digits * 10 + d;
      significant += digits != 0;
    } else if (text[i] == '.' && point == length) {
      point = i;
    } else {
      break;
    }
  }
  const size_t decimals = point == length ? 0 : length - point - 1;
  if (i == length && length > 0 && decimals <= 15) return static_cast<double>(digits) / kTens[decimals];
  double value = 0.0;
  auto [end, ec] = std::from_chars(text, text + length, value);
  (void)end;
  return ec == std::errc() ? value : 0.0;
}

// The field of an expression that is one numeric field and nothing more (see the
// compiled layout in expr.h: a field alone is always leaf kind 5, read as its text),
// or nullptr. Only such an expression has a numeric field's text as its key text.
const FieldRecord* numeric_field_alone(const uint8_t* compiled, int16_t* table) {
  const uint16_t text_size = u4get16(compiled + 2);
  const uint8_t* element = compiled + 6 + text_size;
  const uint16_t kind = u4get16(element);
  if (kind != 5 || u4get16(element + 6) != 0xFFFF) return nullptr;
  const auto field = static_cast<int16_t>(u4get16(element + 2));
  *table = static_cast<int16_t>(u4get16(element + 4));
  TableState* t = d3table(*table);
  if (t == nullptr || field < 0 || field >= t->field_count) return nullptr;
  return &t->fields[field];
}

// Whether a numeric field's text is one whose key text (blanks made "0", a "-" making
// the whole text its negative form by 92 - c) sorts in the order of the number it is
// stored as: blanks, "-" and digits, and anything at the place of the field's point
// (evaluation puts the point there whatever the byte). Right-aligned and left-aligned
// texts are such texts; a letter, a "+", a ",", a stray point, a control byte or an
// overflow row of "*" is not (a "*" would even be taken for the negative form of a 2).
bool well_formed_number(const uint8_t* text, size_t n, int point) {
  for (size_t i = 0; i < n; i++)
    if (static_cast<int>(i) != point && text[i] != ' ' && text[i] != '-' && text[i] - static_cast<unsigned>('0') > 9)
      return false;
  return true;
}

// A numeric field whose text is not well formed (damage, another program's writing,
// number text such as "1,200.00", an overflow row of "*" where a writer stored a value
// too wide for the field) is keyed by the number it reads as, the one evaluation and
// VAL give (what digits lead it: "  x5" and "***" read as 0, "1,200.00" as 1): its key
// text is that of the number's own text in the field's width, so that the text sorts
// where the number it is stored as compares, and the build, maintenance, the check and a
// search for that number agree on it. A number too wide for the field (only an exponent
// form reads so) is keyed as 0. Left-aligned text ("1   ", keyed as 1000 by making its
// blanks zeros) and blanks inside the digits are well formed and keep the key they always
// had: indexes already on disk hold those keys, maintenance must find them again, and
// their order agrees with their numbers. The key text of the current record is replaced
// in place; nothing else changes. 0, or -1 (reported).
int16_t canonical_number_key(const uint8_t* compiled, uint8_t** v) {
  const int16_t length = e4length();
  const size_t n = length < 0 ? 0 : length > 100 ? 100 : static_cast<size_t>(length);
  // A key text of digits alone comes from a text of digits and blanks (a "-" would have
  // made it the negative form): most records pass here without the field being looked
  // up. Only the first 100 characters make the key, so only they are judged.
  size_t i = 0;
  while (i < n && (*v)[i] - static_cast<unsigned>('0') <= 9) i++;
  if (i == n) return 0;
  int16_t table = -1;
  const FieldRecord* f = numeric_field_alone(compiled, &table);
  if (f == nullptr) return 0;  // a computed number's key form, always well formed
  const int point = f->decimals > 0 && f->decimals < f->length ? f->length - f->decimals - 1 : -1;
  TableState* t = d3table(table);
  if (well_formed_number(t->record + f->offset, n < f->length ? n : f->length, point)) return 0;
  const uint8_t* value = e4value(compiled);
  if (value == nullptr) return -1;
  double number;
  std::memcpy(&number, value, sizeof number);
  // The field's text of the number, right-aligned in its full width with its point
  // where evaluation puts it (none when the field's decimals leave no place for one).
  // The conversion writes at most 128 characters and 15 decimals: a wider field is led
  // by blanks, and decimals past 15 are zeros.
  const size_t width = f->length;
  const int decimals = point >= 0 ? f->decimals : 0;
  const size_t zeros = decimals > 15 ? static_cast<size_t>(decimals - 15) : 0;
  const size_t body = width - zeros;
  const size_t room = body > 128 ? 128 : body;
  const auto places = static_cast<int16_t>(decimals - static_cast<int>(zeros));
  char text[256];
  std::memset(text, ' ', body - room);
  const char* digits = c4ntoa(number, static_cast<int16_t>(room), places);
  if (std::memchr(digits, '*', room) != nullptr) digits = c4ntoa(0.0, static_cast<int16_t>(room), places);
  std::memcpy(text + (body - room), digits, room);
  std::memset(text + body, '0', zeros);
  uint8_t* bytes = d3table(table)->record + f->offset;
  uint8_t saved[256];
  std::memcpy(saved, bytes, width);
  std::memcpy(bytes, text, width);
  *v = e4key(compiled);
  std::memcpy(d3table(table)->record + f->offset, saved, width);
  return *v == nullptr ? -1 : 0;
}

}  // namespace

I3KeyForm i3key_form(char type, int16_t length) {
  if (type == 'N' || type == 'n') return I3KeyForm{'N', 1, 8};
  if (type == 'D' || type == 'd') return I3KeyForm{'D', 1, 8};
  return I3KeyForm{type, 0, length};
}

const uint8_t* i3key_text(int16_t index, int16_t* length) {
  const uint8_t* compiled = i3index(index)->expression;
  if (compiled == nullptr) {  // an index always holds its compiled expression once made
    u4error(E4INTERNAL, "i4key");
    return nullptr;
  }
  uint8_t* v = e4key(compiled);
  if (v == nullptr) return nullptr;
  IndexState* x = i3index(index);
  int16_t n = e4length();
  if (n < 0) n = 0;
  if (x->key_kind == 'N') {
    if (canonical_number_key(compiled, &v) < 0) return nullptr;
    n = e4length();
    *length = n > 100 ? 100 : n;
    return v;
  }
  if (x->key_kind == 'D') {
    *length = 8;
    if (!c4is_date(v)) return kNoDate;
    // A date read from a text that is not eight digits ("2020 1 3", "198.0119") is keyed
    // by the "CCYYMMDD" text of its day, the text that sorts where that day compares.
    for (int i = 0; i < 8; i++)
      if (v[i] - static_cast<unsigned>('0') > 9) {
        if (c3dt_dbf(g_i4.key_text, c4julian_field(v)) < 0) return nullptr;
        g_i4.key_text[8] = 0;
        return g_i4.key_text;
      }
    return v;
  }
  int16_t want = i3h_key_length(x);
  if (want < 1 || want > 100) want = 100;
  *length = want;
  if (n >= want) return v;
  // Shorter: padded in a copy, so that nothing left in the work buffer gets in.
  uint8_t* out = g_i4.key_text;
  std::memcpy(out, v, static_cast<size_t>(n));
  std::memset(out + n, ' ', static_cast<size_t>(want - n));
  out[want] = 0;
  return out;
}

// "N": a text whose first character is below "0" is in the negative form: undo 92 - c,
// read the number and negate it. A "." is below "0" too but never begins the negative
// form (a "-" always stands before the point and becomes ","): a field too narrow for a
// leading zero holds ".50", which is positive. A computed number too large for its key
// text (seventeen "*") reads by the same rule, "*" being below "0": it is stored as
// -22222222222222222, where its key text sorts.
void i3store_key(int16_t index, uint8_t* field, const uint8_t* text, int16_t length) {
  IndexState* x = i3index(index);
  if (x->key_kind == 'D') {
    u4putdouble(field, c4julian_field(text));
  } else if (x->key_kind == 'N') {
    size_t n = length < 0 ? 0 : length > 100 ? 100 : static_cast<size_t>(length);
    bool negative = n > 0 && text[0] < '0' && text[0] != '.';
    if (!negative) {
      u4putdouble(field, number_of(reinterpret_cast<const char*>(text), n));
      return;
    }
    char digits[100];
    for (size_t i = 0; i < n; i++) digits[i] = static_cast<char>(92 - text[i]);
    u4putdouble(field, -number_of(digits, n));
  } else {
    int16_t key_length = i3h_key_length(x);
    std::memcpy(field, text, static_cast<size_t>(key_length < 0 ? 0 : key_length > 100 ? 100 : key_length));
  }
}

uint8_t* i4key(int16_t index) {
  int16_t length = 0;
  const uint8_t* text = i3key_text(index, &length);
  if (text == nullptr) return nullptr;
  std::memset(g_i4.key, 0, sizeof g_i4.key);
  i3store_key(index, g_i4.key, text, length);
  return g_i4.key;
}
