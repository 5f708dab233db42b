// Reading field values of the current record for output: trimmed texts, dates,
// logicals, numbers as JSON literals, memo text from the memo file; the cells of the
// table format; CSV and JSON quoting.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/base.h"
#include "convert/convert.h"
#include "core/dbtk.h"
#include "table/table.h"

namespace dbtk {
namespace {

std::string trimmed(const uint8_t* p, size_t n) {
  size_t b = 0;
  while (b < n && p[b] == ' ') b++;
  while (n > b && (p[n - 1] == ' ' || p[n - 1] == 0)) n--;
  return std::string(reinterpret_cast<const char*>(p + b), n - b);
}

// A stored numeric text as a JSON number literal: optional sign, digits, an optional
// point and digits (".5" becomes 0.5, "5." becomes 5, leading zeros go). false when the
// text is no number.
bool json_number(const std::string& t, std::string* out) {
  size_t i = 0;
  std::string sign;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    if (t[i] == '-') sign = "-";
    i++;
  }
  std::string whole, frac;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') whole += t[i++];
  if (i < t.size() && t[i] == '.') {
    i++;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') frac += t[i++];
  }
  if (i != t.size() || (whole.empty() && frac.empty())) return false;
  size_t z = 0;
  while (z + 1 < whole.size() && whole[z] == '0') z++;
  whole = whole.empty() ? "0" : whole.substr(z);
  *out = sign + whole + (frac.empty() ? "" : "." + frac);
  if (*out == "-0" || out->rfind("-0.", 0) == 0) {
    // Keep the sign only when some digit is not zero.
    if (out->find_first_of("123456789") == std::string::npos) *out = out->substr(1);
  }
  return true;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The block number a memo field holds: 4 binary bytes (little-endian) in a Visual
// FoxPro table, else decimal text filled with blanks. *shown is the number as text.
// false for a text that is no number; block 0 names no memo.
bool memo_block(const uint8_t* p, size_t n, int64_t* block, std::string* shown) {
  *block = 0;
  if (n == 4) {
    *block = u4get32(p);
    *shown = std::to_string(*block);
    return true;
  }
  *shown = trimmed(p, n);
  for (char c : *shown) {
    if (c < '0' || c > '9' || *block > (int64_t{1} << 40)) return false;
    *block = *block * 10 + (c - '0');
  }
  return true;
}

// A binary memo (G, P, and B of dBASE IV): its length, or its block number.
Value binary_memo(const uint8_t* p, size_t n, const ValueOptions& options, std::string* warning) {
  int64_t block = 0;
  std::string shown;
  const bool digits = memo_block(p, n, &block, &shown);
  if (shown.empty() || (digits && block == 0)) return {Kind::kNull, ""};
  if (options.memo_blocks || !digits) return {Kind::kText, shown};
  int64_t bytes = 0;
  if (options.memo && options.memo->size(block, &bytes)) return {Kind::kText, std::to_string(bytes) + " bytes"};
  if (warning && warning->empty()) {
    if (!options.memo)
      *warning = "no memo file: memo fields show their block numbers";
    else if (!options.memo->present())
      *warning = "memo file " + options.memo->name() + " is missing: memo fields show their block numbers";
    else
      *warning = "memo block " + shown + " lies past the end of " + options.memo->name() + " or cannot be read";
  }
  return {Kind::kText, shown};
}

// The types field_value reads; any other shows its bytes in hex.
bool known_type(char type) { return std::strchr("CNFDLMIYTBVQGP0", type) != nullptr && type != '\0'; }

}  // namespace

bool hidden_field(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  return f == d4ptr()->null_field || (fd.flags & D4FIELD_SYSTEM) != 0;
}

std::string unknown_type_warning(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  if (known_type(fd.type)) return "";
  char type[8];
  const auto c = static_cast<unsigned char>(fd.type);
  if (c >= 0x21 && c < 0x7F)
    std::snprintf(type, sizeof type, "\"%c\"", c);
  else
    std::snprintf(type, sizeof type, "0x%02X", c);
  return "field " + std::string(fd.name, strnlen(fd.name, sizeof fd.name)) + " has type " + type +
         ", which dbtk does not read: its bytes show in hex";
}

// ---------------------------------------------------------------------------
MemoFile::~MemoFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Memo files, by kind. Block n starts at n x block size; block 0 holds the header.
//   dBASE III .DBT  header: 0 next free block (32-bit LE); blocks of 512 bytes; a memo
//                   runs from its block up to the first 0x1A byte
//   dBASE IV .DBT   header: 0 next free block (32-bit LE), 20 block size (16-bit LE, 0
//                   read as 512); a memo block starts FF FF 08 00, then its length in
//                   bytes counting these 8 (32-bit LE), then the bytes
//   FoxPro .FPT     header: 0 next free block (32-bit BE), 6 block size (16-bit BE); a
//                   memo block starts with its kind (32-bit BE: 0 picture, 1 text) and
//                   its length (32-bit BE, not counting these 8), then the bytes
namespace {

uint32_t get32_be(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool read_at(int fd, void* buf, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool MemoFile::open(const std::string& table_name, uint8_t version) {
  std::string base = table_name;
  const size_t slash = base.find_last_of('/');
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  const D4Dialect dialect = d4dialect(version);
  kind_ = dialect == D4FOXPRO || dialect == D4VISUAL_FOXPRO ? MemoKind::kFoxPro
          : dialect == D4DBASE4                             ? MemoKind::kDbase4
                                                            : MemoKind::kDbase3;
  const std::string engine_name = base + (kind_ == MemoKind::kFoxPro ? ".FPT" : ".DBT");
  name_ = shown_name(engine_name);
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  fd_ = ::open(found, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  uint8_t head[22] = {};
  block_size_ = -1;
  next_block_ = -1;
  if (read_at(fd_, head, sizeof head, 0)) {
    if (kind_ == MemoKind::kFoxPro) {
      next_block_ = get32_be(head);
      block_size_ = static_cast<int64_t>(head[6]) << 8 | head[7];
    } else {
      next_block_ = u4get32(head);
      block_size_ = kind_ == MemoKind::kDbase4 ? u4get16(head + 20) : 512;
      if (block_size_ == 0) block_size_ = 512;
    }
  }
  return true;
}

bool MemoFile::locate(int64_t block, int64_t* at, int64_t* bytes) {
  if (fd_ < 0 || block <= 0 || block_size_ <= 0) return false;
  const off_t length = ::lseek(fd_, 0, SEEK_END);
  if (length < 0 || block > length / block_size_) return false;
  *at = block * block_size_;
  if (*at >= length) return false;
  *bytes = -1;
  uint8_t head[8];
  if (kind_ == MemoKind::kFoxPro) {
    if (!read_at(fd_, head, sizeof head, *at)) return false;
    *bytes = get32_be(head + 4);
    *at += 8;
  } else if (kind_ == MemoKind::kDbase4) {
    if (read_at(fd_, head, sizeof head, *at) && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0) {
      const uint32_t counted = u4get32(head + 4);
      *bytes = counted >= 8 ? counted - 8 : 0;
      *at += 8;
    }
  }
  // A length that runs past the end of the file is a lie of the block header.
  return *bytes < 0 || *at + *bytes <= length;
}

bool MemoFile::size(int64_t block, int64_t* bytes) {
  int64_t at = 0;
  if (!locate(block, &at, bytes)) return false;
  if (*bytes >= 0) return true;
  std::string text;
  if (!read(block, &text)) return false;
  *bytes = static_cast<int64_t>(text.size());
  return true;
}

bool MemoFile::read(int64_t block, std::string* text) {
  text->clear();
  int64_t at = 0, bytes = 0;
  if (!locate(block, &at, &bytes)) return false;
  if (bytes >= 0) {
    text->resize(static_cast<size_t>(bytes));
    if (bytes > 0 && !read_at(fd_, text->data(), static_cast<size_t>(bytes), static_cast<off_t>(at))) {
      text->clear();
      return false;
    }
    return true;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the end of the file ends the memo
    const void* end = std::memchr(buf, 0x1A, static_cast<size_t>(n));
    if (end) {
      text->append(buf, static_cast<size_t>(static_cast<const char*>(end) - buf));
      return true;
    }
    text->append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// ---------------------------------------------------------------------------
Value field_value(int f, const ValueOptions& options, std::string* warning) {
  TableState* t = d4ptr();
  const FieldRecord& fd = t->fields[f];
  const uint8_t* p = t->record + fd.offset;
  const size_t n = fd.length;
  if (d4null(t, f)) return {Kind::kNull, ""};
  switch (fd.type) {
    case 'C': {
      size_t m = n;
      while (m > 0 && (p[m - 1] == ' ' || p[m - 1] == 0)) m--;
      return {Kind::kText, std::string(reinterpret_cast<const char*>(p), m)};
    }
    case 'N':
    case 'F': {
      const std::string s = trimmed(p, n);
      if (s.empty() || s.find('*') != std::string::npos) return {Kind::kNull, ""};
      std::string lit;
      if (json_number(s, &lit)) return {Kind::kNumber, s, lit};
      return {Kind::kText, s, ""};
    }
    case 'D': {
      const std::string s = trimmed(p, n);
      if (s.empty()) return {Kind::kNull, ""};
      double day = 0;
      bool digits = n == 8;
      for (size_t i = 0; digits && i < n; i++) digits = p[i] >= '0' && p[i] <= '9';
      if (digits && c4julian(p, &day) >= 0 && day < 1e99)
        return {Kind::kText, std::string(reinterpret_cast<const char*>(p), 4) + "-" +
                                 std::string(reinterpret_cast<const char*>(p) + 4, 2) + "-" +
                                 std::string(reinterpret_cast<const char*>(p) + 6, 2)};
      return {Kind::kText, s, ""};
    }
    case 'L': {
      const uint8_t c = n > 0 ? p[0] : ' ';
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return {Kind::kBool, "true"};
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return {Kind::kBool, "false"};
      return {Kind::kNull, ""};
    }
    case 'M': {
      int64_t block = 0;
      std::string s;
      const bool digits = memo_block(p, n, &block, &s);
      if (s.empty() || (digits && block == 0)) return {Kind::kNull, ""};
      if (options.memo_blocks || !digits) return {Kind::kText, s};
      std::string text;
      if (options.memo && options.memo->read(block, &text)) return {Kind::kText, text};
      if (warning && warning->empty()) {
        if (!options.memo)
          *warning = "no memo file: memo fields show their block numbers";
        else if (!options.memo->present())
          *warning = "memo file " + options.memo->name() + " is missing: memo fields show their block numbers";
        else
          *warning = "memo block " + s + " lies past the end of " + options.memo->name() + " or cannot be read";
      }
      return {Kind::kText, s};
    }
    // The binary types of the newer dialects; a field of the wrong length for its
    // type is shown in hex, as a type dbtk does not know.
    case 'I':
    case 'Y': {
      if (n != (fd.type == 'I' ? 4u : 8u)) return {Kind::kText, hex(p, n)};
      char text[C4BINARY_TEXT];
      if (fd.type == 'I')
        c4integer_text(p, text);
      else
        c4currency_text(p, text);
      return {Kind::kNumber, text, text};
    }
    case 'B': {
      if (d4dialect(t->version) != D4VISUAL_FOXPRO) return binary_memo(p, n, options, warning);
      if (n != 8) return {Kind::kText, hex(p, n)};
      char text[C4BINARY_TEXT];
      c4double_text(p, text);
      if (std::strchr(text, 'n') != nullptr) return {Kind::kText, text};  // nan, inf: no JSON number
      return {Kind::kNumber, text, text};
    }
    case 'T': {
      if (n != 8) return {Kind::kText, hex(p, n)};
      char text[C4BINARY_TEXT];
      const int16_t rc = c4datetime_text(p, text);
      if (rc == 0) return {Kind::kNull, ""};
      if (rc < 0) return {Kind::kText, hex(p, n)};
      return {Kind::kText, text};
    }
    case 'V': return {Kind::kText, std::string(reinterpret_cast<const char*>(p), d4value_length(t, f))};
    case 'Q': return {Kind::kText, hex(p, d4value_length(t, f))};
    case 'G':
    case 'P': return binary_memo(p, n, options, warning);
    default: return {Kind::kText, hex(p, n)};
  }
}

int column_width(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  size_t name = strnlen(fd.name, sizeof fd.name);
  for (size_t i = 0, n = name; i < n; i++)  // a control byte shows as \xNN
    if (static_cast<unsigned char>(fd.name[i]) < 0x20 || fd.name[i] == 0x7F) name += 3;
  size_t width = fd.length;
  if (fd.type == 'D') width = 10;
  if (fd.type == 'L') width = 5;
  if (fd.type == 'M') width = 10;
  // The binary types at the width of their longest text.
  if (fd.type == 'I') width = 11;
  if (fd.type == 'Y') width = 21;
  if (fd.type == 'T') width = 23;
  if (fd.type == 'B' && d4dialect(d4ptr()->version) == D4VISUAL_FOXPRO) width = 24;
  if (fd.type == 'G' || fd.type == 'P' || (fd.type == 'B' && width != 24)) width = 12;
  if (fd.type == 'Q' || !known_type(fd.type)) width = 2 * static_cast<size_t>(fd.length);
  return static_cast<int>(std::max(name, width));
}

std::string table_cell(const Value& v, int f, const Encoding* encoding, int64_t* undefined) {
  const size_t width = static_cast<size_t>(column_width(f));
  const FieldRecord& fd = d4ptr()->fields[f];
  const bool numeric = fd.type == 'N' || fd.type == 'F';
  // A number shows as it is stored, asterisks of an overflow and damaged text included.
  std::string s = numeric && !d4null(d4ptr(), f) ? trimmed(d4ptr()->record + fd.offset, fd.length) : v.text;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  size_t shown = s.size();
  if (encoding != nullptr) {
    s = encoding->to_utf8(s, undefined);
    shown = text_width(s);
    if (shown > width) {
      const size_t room = width > 3 ? width - 3 : width;
      s = cut_to_width(s, room, &shown) + (width > 3 ? "..." : "");
      if (width > 3) shown += 3;
    }
  } else if (s.size() > width) {
    s = width > 3 ? s.substr(0, width - 3) + "..." : s.substr(0, width);
    shown = s.size();
  }
  const std::string pad(width > shown ? width - shown : 0, ' ');
  // Integers, currency and doubles stand right-aligned like numbers.
  const bool right = numeric || v.kind == Kind::kNumber;
  return right ? pad + s : s + pad;
}

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void json_string(std::string* out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  *out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          *out += "\\u00";
          *out += hex[c >> 4];
          *out += hex[c & 15];
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

void csv_field(std::string* out, const std::string& s) { csv_field(out, s, ','); }

void csv_field(std::string* out, const std::string& s, char delimiter) {
  const char specials[] = {'"', '\r', '\n', delimiter, 0};
  const bool quote =
      s.find_first_of(specials) != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) {
    *out += s;
    return;
  }
  *out += '"';
  for (char c : s) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

}  // namespace dbtk
