// The SQL column of each field type and the reading of a record's fields into typed
// cells: trimmed UTF-8 text, integers, decimal texts, doubles, dates, logicals, memo
// text; values that do not parse become NULL and are counted.
#include <csignal>
#include <cstring>
#include <string>

#include "base/base.h"
#include "export/export.h"
#include "table/table.h"

namespace dbtk::sql {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool real_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

int digits_at(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// The stored bytes of a number field with the blanks around them removed.
void trimmed(const uint8_t* p, size_t n, const char** b, size_t* len) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) i++;
  while (n > i && (p[n - 1] == ' ' || p[n - 1] == 0)) n--;
  *b = reinterpret_cast<const char*>(p + i);
  *len = n - i;
}

// A decimal text (sign, digits, point, digits) in the form both databases read:
// leading zeros gone, "0" before a bare point, no sign on zero. false when it is none.
bool decimal_text(const char* s, size_t n, std::string* out, bool* fraction) {
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const size_t whole_at = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++;
  size_t whole_end = i, frac_at = i, frac_end = i;
  if (i < n && s[i] == '.') {
    frac_at = ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    frac_end = i;
  }
  if (i != n || (whole_end == whole_at && frac_end == frac_at)) return false;
  size_t z = whole_at;
  while (z < whole_end && s[z] == '0') z++;
  bool zero = z == whole_end;
  for (size_t k = frac_at; k < frac_end && zero; k++) zero = s[k] == '0';
  out->clear();
  if (negative && !zero) *out += '-';
  if (z == whole_end)
    *out += '0';
  else
    out->append(s + z, whole_end - z);
  *fraction = false;
  if (frac_end > frac_at) {
    *out += '.';
    out->append(s + frac_at, frac_end - frac_at);
    for (size_t k = frac_at; k < frac_end; k++) *fraction = *fraction || s[k] != '0';
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS[.fff]" (or with a T): microseconds since 1970.
bool timestamp_of(const std::string& t, int64_t* micros, std::string* text) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':')
    return false;
  const int y = digits_at(t.data(), 4), mo = digits_at(t.data() + 5, 2), d = digits_at(t.data() + 8, 2);
  const int h = digits_at(t.data() + 11, 2), mi = digits_at(t.data() + 14, 2), s = digits_at(t.data() + 17, 2);
  if (!real_date(y, mo, d) || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  int64_t frac = 0;
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    int64_t scale = 100000;
    for (i++; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++, scale /= 10) frac += (t[i] - '0') * scale;
  }
  if (i != t.size()) return false;
  *micros = ((days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 24 + h) * 60 + mi) * 60 + s;
  *micros = *micros * 1000000 + frac;
  *text = t;
  (*text)[10] = ' ';
  return true;
}

}  // namespace

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

bool column_of(int field, Column* c, std::string* why) {
  const FieldRecord& fd = d4ptr()->fields[field];
  c->field = field;
  c->letter = fd.type;
  c->length = fd.length;
  c->decimals = fd.decimals;
  switch (fd.type) {
    case 'C': c->type = Type::kVarchar; break;
    case 'N':
      if (fd.decimals > 0) {
        c->type = Type::kNumeric;
        // A width the decimals fill wholly still needs room for them.
        if (c->length <= c->decimals) c->length = c->decimals + 1;
      } else {
        c->type = fd.length <= 9 ? Type::kInteger : fd.length <= 18 ? Type::kBigint : Type::kNumeric;
      }
      break;
    case 'F':
    case 'B': c->type = Type::kDouble; break;
    case 'D': c->type = Type::kDate; break;
    case 'L': c->type = Type::kBoolean; break;
    case 'M': c->type = Type::kText; break;
    case 'I': c->type = Type::kInteger; break;
    case 'Y':
      c->type = Type::kNumeric;
      c->length = 19;
      c->decimals = 4;
      break;
    case 'T': c->type = Type::kTimestamp; break;
    case 'G':
    case 'P': c->type = Type::kBytea; break;
    default:
      *why = std::string("field type \"") + (fd.type >= 0x20 && fd.type < 0x7F ? std::string(1, fd.type) : "?") +
             "\" has no SQL column";
      return false;
  }
  return true;
}

std::string postgres_type(const Column& c) {
  switch (c.type) {
    case Type::kVarchar: return "varchar(" + std::to_string(c.length) + ")";
    case Type::kInteger: return "integer";
    case Type::kBigint: return "bigint";
    case Type::kNumeric:
      return c.decimals > 0 ? "numeric(" + std::to_string(c.length) + "," + std::to_string(c.decimals) + ")"
                            : "numeric(" + std::to_string(c.length) + ")";
    case Type::kDouble: return "double precision";
    case Type::kDate: return "date";
    case Type::kBoolean: return "boolean";
    case Type::kText: return "text";
    case Type::kTimestamp: return "timestamp";
    case Type::kBytea: return "bytea";
  }
  return "text";
}

std::string sqlite_type(const Column& c) { return c.type == Type::kBytea ? "blob" : postgres_type(c); }

std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char ch : name) {
    if (ch == '"') q += '"';
    q += ch;
  }
  return q + '"';
}

void utf8_text(const Encoding& encoding, const char* bytes, size_t n, std::string* out) {
  bool ascii = true;
  bool nul = false;
  for (size_t i = 0; i < n; i++) {
    const unsigned char ch = static_cast<unsigned char>(bytes[i]);
    ascii = ascii && ch < 0x80;
    nul = nul || ch == 0;
  }
  if (ascii)
    out->assign(bytes, n);
  else
    *out = encoding.to_utf8(std::string(bytes, n));
  // Neither database keeps a zero byte in a text.
  if (nul) std::erase(*out, '\0');
}

RowReader::RowReader(const std::vector<Column>& columns, const Encoding& encoding, MemoFile* memo, bool keep_blanks)
    : columns_(columns), encoding_(encoding), memo_(memo), keep_blanks_(keep_blanks) {}

void RowReader::bad() {
  bad_++;
  const int32_t record = d4recno();
  if (record != last_bad_record_ && bad_records_.size() < 5) bad_records_.push_back(record);
  last_bad_record_ = record;
}

bool RowReader::read(std::vector<Cell>* cells, std::string* why) {
  const TableState* t = d4ptr();
  cells->resize(columns_.size());
  for (size_t k = 0; k < columns_.size(); k++) {
    const Column& c = columns_[k];
    Cell& cell = (*cells)[k];
    cell.kind = Cell::Kind::kNull;
    if (c.field < 0) {  // the deletion mark
      cell.kind = Cell::Kind::kBool;
      cell.integer = t->record[0] == '*';
      continue;
    }
    const FieldRecord& fd = t->fields[c.field];
    const uint8_t* p = t->record + fd.offset;
    const size_t n = fd.length;
    const char* s = nullptr;
    size_t len = 0;
    switch (c.letter) {
      case 'C': {
        size_t m = n;
        if (!keep_blanks_)
          while (m > 0 && (p[m - 1] == ' ' || p[m - 1] == 0)) m--;
        utf8_text(encoding_, reinterpret_cast<const char*>(p), m, &cell.text);
        cell.kind = Cell::Kind::kText;
        break;
      }
      case 'N':
      case 'F': {
        trimmed(p, n, &s, &len);
        if (len == 0) break;
        bool fraction = false;
        if (c.type == Type::kDouble) {
          char buf[64];
          if (len >= sizeof buf) {
            bad();
            break;
          }
          std::memcpy(buf, s, len);
          buf[len] = 0;
          char* end = nullptr;
          const double v = std::strtod(buf, &end);
          // strtod also reads hexadecimal, infinities and NaN, which no stored number is.
          bool plain = end == buf + len && v - v == 0;
          for (size_t i = 0; i < len && plain; i++)
            plain = (buf[i] >= '0' && buf[i] <= '9') || std::strchr("+-.eE", buf[i]);
          if (!plain) {
            bad();
            break;
          }
          cell.kind = Cell::Kind::kReal;
          cell.real = v;
        } else if (!decimal_text(s, len, &cell.text, &fraction) || (c.type != Type::kNumeric && fraction)) {
          bad();
        } else if (c.type == Type::kNumeric) {
          cell.kind = Cell::Kind::kNumeric;
        } else {
          // At most 18 digits: within a 64-bit integer.
          int64_t v = 0;
          size_t i = cell.text[0] == '-' ? 1 : 0;
          for (; i < cell.text.size() && cell.text[i] != '.'; i++) v = v * 10 + (cell.text[i] - '0');
          cell.integer = cell.text[0] == '-' ? -v : v;
          cell.kind = Cell::Kind::kInteger;
        }
        break;
      }
      case 'D': {
        trimmed(p, n, &s, &len);
        if (len == 0) break;
        const char* d = reinterpret_cast<const char*>(p);
        const int y = n == 8 ? digits_at(d, 4) : -1, m = n == 8 ? digits_at(d + 4, 2) : -1,
                  dd = n == 8 ? digits_at(d + 6, 2) : -1;
        if (!real_date(y, m, dd)) {
          bad();
          break;
        }
        cell.kind = Cell::Kind::kDate;
        cell.integer = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(dd));
        cell.text.assign(d, 4);
        cell.text += '-';
        cell.text.append(d + 4, 2);
        cell.text += '-';
        cell.text.append(d + 6, 2);
        break;
      }
      case 'L': {
        const uint8_t ch = n > 0 ? p[0] : ' ';
        if (ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y' || ch == 'F' || ch == 'f' || ch == 'N' || ch == 'n') {
          cell.kind = Cell::Kind::kBool;
          cell.integer = ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y';
        }
        break;
      }
      case 'M': {
        if (memo_ == nullptr) break;
        std::string warning;
        const Value v = field_value(c.field, ValueOptions{memo_, false}, &warning);
        if (!warning.empty()) {
          *why = warning;
          return false;
        }
        if (v.kind == Kind::kText) {
          utf8_text(encoding_, v.text.data(), v.text.size(), &cell.text);
          cell.kind = Cell::Kind::kText;
        }
        break;
      }
      default: {
        // The other dialects' types, as the engine's field reading gives them.
        std::string warning;
        const Value v = field_value(c.field, ValueOptions{memo_, false}, &warning);
        if (!warning.empty()) {
          *why = warning;
          return false;
        }
        if (v.kind == Kind::kNull) break;
        bool fraction = false;
        const std::string& lit = v.kind == Kind::kNumber ? v.literal : v.text;
        if (c.type == Type::kBytea) {
          // Blanks are no value.
          if (v.text.find_first_not_of(' ') == std::string::npos) break;
          cell.kind = Cell::Kind::kBytes;
          cell.text = v.text;
        } else if (c.type == Type::kTimestamp) {
          if (timestamp_of(v.text, &cell.integer, &cell.text))
            cell.kind = Cell::Kind::kTimestamp;
          else
            bad();
        } else if (v.kind != Kind::kNumber || !decimal_text(lit.data(), lit.size(), &cell.text, &fraction)) {
          bad();
        } else if (c.type == Type::kDouble) {
          cell.kind = Cell::Kind::kReal;
          cell.real = std::strtod(cell.text.c_str(), nullptr);
        } else if (c.type == Type::kInteger) {
          const long long v2 = fraction || cell.text.size() > 11 ? 1LL << 40 : std::stoll(cell.text);
          if (v2 < INT32_MIN || v2 > INT32_MAX) {
            bad();
          } else {
            cell.kind = Cell::Kind::kInteger;
            cell.integer = v2;
          }
        } else {
          cell.kind = Cell::Kind::kNumeric;
        }
        break;
      }
    }
  }
  return true;
}

std::string without_password(const std::string& connection) {
  std::string s = connection;
  // A URI: scheme://user:password@host...
  const size_t scheme = s.find("://");
  if (scheme != std::string::npos) {
    const size_t at = s.find('@', scheme + 3);
    const size_t colon = s.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    // ...?password=... among the parameters.
    for (const char* key : {"?password=", "&password="}) {
      const size_t p = s.find(key);
      if (p == std::string::npos) continue;
      const size_t end = s.find('&', p + 1);
      s.erase(p + 1, (end == std::string::npos ? s.size() : end + 1) - (p + 1));
      if (!s.empty() && (s.back() == '?' || s.back() == '&')) s.pop_back();
    }
    return s;
  }
  // Keyword words: password = value, the value maybe quoted.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') out += s[i++];
    const size_t key_at = i;
    while (i < s.size() && s[i] != '=' && s[i] != ' ') i++;
    const std::string key = s.substr(key_at, i - key_at);
    size_t j = i;
    while (j < s.size() && s[j] == ' ') j++;
    if (j >= s.size() || s[j] != '=') {
      out += key;
      continue;
    }
    j++;
    while (j < s.size() && s[j] == ' ') j++;
    size_t v = j;
    if (v < s.size() && s[v] == '\'') {
      for (v++; v < s.size() && s[v] != '\''; v++)
        if (s[v] == '\\') v++;
      v++;
    } else {
      while (v < s.size() && s[v] != ' ') v++;
    }
    if (v > s.size()) v = s.size();
    if (key != "password") out += s.substr(key_at, v - key_at);
    i = v;
  }
  while (out.find("  ") != std::string::npos) out.replace(out.find("  "), 2, " ");
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

}  // namespace dbtk::sql
