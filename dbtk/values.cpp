// Reading field values of the current record for output: trimmed texts, dates,
// logicals, numbers as JSON literals, memo text from the memo file, and the code-page
// conversion of text to and from UTF-8; CSV and JSON quoting.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/base.h"
#include "convert/convert.h"
#include "dbtk.h"
#include "table/table.h"

namespace dbtk {
namespace {

// The iconv name of a code page name as dbtk spells them.
std::string iconv_name(const std::string& name) {
  std::string n;
  // Only the ASCII letters are lowered, by hand, so the result does not depend on the locale. The
  // lowered copy serves the comparisons alone: a name that matches none goes to iconv as it was
  // typed.
  for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (n == "cp437" || n == "437" || n == "ibm437") return "CP437";
  if (n == "cp850" || n == "850" || n == "ibm850") return "CP850";
  if (n == "latin1" || n == "latin-1" || n == "iso-8859-1" || n == "iso8859-1") return "ISO-8859-1";
  return name;
}

// Converts in through cd; false when iconv refuses a sequence (at offset *bad_at).
bool convert(void* cd, const std::string& in, std::string* out, size_t* bad_at) {
  // The descriptor is used for many calls, and a refused conversion can leave it in the middle of
  // a shift state. This call with null pointers puts it back to its initial state first.
  iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
  out->clear();
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t rc = iconv(static_cast<iconv_t>(cd), &src, &left, &dst, &room);
    // What was converted is kept before the result is looked at: a full buffer (E2BIG) is no
    // failure, and the loop goes on with the input that is left. On a real failure out therefore
    // holds the text up to the refused sequence, where iconv leaves src.
    out->append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      *bad_at = static_cast<size_t>(src - in.data());
      return false;
    }
  }
  // A code page with shift states may need closing bytes to return to its initial state; this last
  // call writes them. For other code pages it adds nothing.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &dst, &room);
  out->append(buf, static_cast<size_t>(dst - buf));
  return true;
}

// Length of the UTF-8 sequence starting with byte c (1 for a stray byte).
size_t utf8_length(unsigned char c) {
  // The tests run from the highest lead byte down, because each lower bound also admits the bytes
  // above it. ASCII and continuation bytes (0x80 to 0xBF) fall through to 1.
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Drops blanks at the front, and blanks and zero bytes at the end. A field of nothing but blanks
// gives the empty text, which field_value reads as null.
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
  // The whole text must have been used and hold at least one digit: "1e5" and "12 3" stop early,
  // while "-" and "." have no digits.
  if (i != t.size() || (whole.empty() && frac.empty())) return false;
  // Stops before the last digit, so "007" becomes "7" and "000" still leaves "0".
  size_t z = 0;
  while (z + 1 < whole.size() && whole[z] == '0') z++;
  whole = whole.empty() ? "0" : whole.substr(z);
  *out = sign + whole + (frac.empty() ? "" : "." + frac);
  // A negative zero loses its sign, "-0.00" becoming "0.00", while "-0.50" keeps it because of the
  // 5.
  if (*out == "-0" || out->rfind("-0.", 0) == 0) {
    // Keep the sign only when some digit is not zero.
    if (out->find_first_of("123456789") == std::string::npos) *out = out->substr(1);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
Encoding::~Encoding() {
  if (to_) iconv_close(static_cast<iconv_t>(to_));
  if (from_) iconv_close(static_cast<iconv_t>(from_));
}

bool Encoding::open(const std::string& name) {
  const std::string n = iconv_name(name);
  iconv_t to = iconv_open("UTF-8", n.c_str());
  iconv_t from = iconv_open(n.c_str(), "UTF-8");
  // iconv_open reports failure as -1, not null. Either direction may fail alone, so the one that
  // did open is closed here.
  if (to == reinterpret_cast<iconv_t>(-1) || from == reinterpret_cast<iconv_t>(-1)) {
    if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
    if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
    say("--encoding", "unknown encoding \"" + name + "\" (try cp437, cp850 or latin1)");
    return false;
  }
  // The members change only once both directions are open, so a failed open leaves the object as
  // it was.
  to_ = to;
  from_ = from;
  name_ = name;
  return true;
}

std::string Encoding::to_utf8(const std::string& bytes) const {
  std::string out, piece;
  size_t bad = 0;
  if (convert(to_, bytes, &out, &bad)) return out;
  // A byte with no character: convert byte by byte, putting U+FFFD for the refused.
  out.clear();
  // convert empties piece on each call, so a refused byte leaves nothing behind for the next one.
  for (char c : bytes) {
    if (convert(to_, std::string(1, c), &piece, &bad))
      out += piece;
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

bool Encoding::from_utf8(const std::string& text, std::string* bytes, std::string* bad) const {
  size_t at = 0;
  if (convert(from_, text, bytes, &at)) return true;
  // The lead byte at the refused offset tells how many bytes to report, so a message can show the
  // whole character. substr stops at the end of the text when the sequence is cut short.
  const size_t n = at < text.size() ? utf8_length(static_cast<unsigned char>(text[at])) : 1;
  *bad = text.substr(at, n);
  return false;
}

// ---------------------------------------------------------------------------
MemoFile::~MemoFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool MemoFile::open(const std::string& table_name) {
  std::string base = table_name;
  const size_t slash = base.find_last_of('/');
  const size_t dot = base.find_last_of('.');
  // Only a dot after the last slash starts an extension: "data.d/items.dbf" is cut to
  // "data.d/items", but "data.d/items" stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  const std::string engine_name = base + ".DBT";
  // Set before the file is opened, so that field_value can name the file in its warning even when
  // opening fails.
  name_ = shown_name(engine_name);
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  fd_ = ::open(found, O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool MemoFile::read(int64_t block, std::string* text) {
  text->clear();
  if (fd_ < 0 || block < 0) return false;
  const off_t length = ::lseek(fd_, 0, SEEK_END);
  // Blocks are 512 bytes, counted from the start of the file. In a file of 1024 bytes block 1
  // starts at 512 and is read; block 2 would start at the end and is refused.
  if (length < 0 || block * 512 >= length) return false;
  off_t at = static_cast<off_t>(block * 512);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the end of the file ends the memo
    // The byte 0x1A ends a memo and is not part of its text. It may lie in a later piece: a memo
    // of 5000 bytes takes 4096 from the first read and 904 from the second.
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
  switch (fd.type) {
    case 'C': {
      // Only the end is trimmed here, not with trimmed(), because leading blanks of a character
      // field belong to its text.
      size_t m = n;
      while (m > 0 && (p[m - 1] == ' ' || p[m - 1] == 0)) m--;
      return {Kind::kText, std::string(reinterpret_cast<const char*>(p), m)};
    }
    case 'N':
    case 'F': {
      const std::string s = trimmed(p, n);
      // Asterisks are what a number too wide for its field leaves behind, so there is no value to
      // give.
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
      // Looks at the raw bytes, not the trimmed text, so a blank inside the eight also fails. Such
      // text, or a date c4julian turns down, is given as stored; 20240131 becomes 2024-01-31.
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
      const std::string s = trimmed(p, n);
      int64_t block = 0;
      bool digits = !s.empty();
      for (char c : s) {
        // The limit is tested before multiplying: block is at most 2^40 here, so the next value
        // stays near 1.1e13, and neither it nor its product with 512 in MemoFile::read overflows
        // 64 bits.
        if (c < '0' || c > '9' || block > (int64_t{1} << 40)) {
          digits = false;
          break;
        }
        block = block * 10 + (c - '0');
      }
      // A blank field and block number 0 both mean that the record has no memo.
      if (s.empty() || (digits && block == 0)) return {Kind::kNull, ""};
      if (options.memo_blocks || !digits) return {Kind::kText, s};
      std::string text;
      if (options.memo && options.memo->read(block, &text)) return {Kind::kText, text};
      // Only the first problem is kept: a caller passing the same string for many fields gets one
      // warning, not one for each record.
      if (warning && warning->empty()) {
        if (!options.memo || options.memo->name().empty())
          *warning = "no memo file: memo fields show their block numbers";
        else
          *warning = "memo block " + s + " lies past the end of " + options.memo->name() + " or cannot be read";
      }
      return {Kind::kText, s};
    }
    default: return {Kind::kText, std::string(reinterpret_cast<const char*>(p), n)};
  }
}

int column_width(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  // The name may fill its array with no zero byte at the end, so the search is bounded by the
  // array's size.
  size_t name = strnlen(fd.name, sizeof fd.name);
  size_t width = fd.length;
  // Dates are shown with two dashes more than the eight digits stored, and logicals as "true" or
  // "false", so these widths follow the shown form, not the stored length.
  if (fd.type == 'D') width = 10;
  if (fd.type == 'L') width = 5;
  if (fd.type == 'M') width = 10;
  return static_cast<int>(std::max(name, width));
}

std::string table_cell(const Value& v, int f) {
  const size_t width = static_cast<size_t>(column_width(f));
  const FieldRecord& fd = d4ptr()->fields[f];
  const bool numeric = fd.type == 'N' || fd.type == 'F';
  // A number shows as it is stored, asterisks of an overflow and damaged text included.
  std::string s = numeric ? trimmed(d4ptr()->record + fd.offset, fd.length) : v.text;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  // With a width of 10, a longer text keeps 7 bytes and gets three dots; up to a width of 3 there
  // is no room for dots and it is simply cut. Either way s is now no longer than width, so the
  // subtraction below cannot wrap.
  if (s.size() > width) s = width > 3 ? s.substr(0, width - 3) + "..." : s.substr(0, width);
  const std::string pad(width - s.size(), ' ');
  return numeric ? pad + s : s + pad;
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
  // The closing 0 ends the list, since find_first_of reads it as a C string.
  const char specials[] = {'"', '\r', '\n', delimiter, 0};
  const bool quote =
      s.find_first_of(specials) != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) {
    *out += s;
    return;
  }
  *out += '"';
  // A quote inside the text is doubled, so a"b is written as "a""b".
  for (char c : s) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

}  // namespace dbtk
