// The code-page conversions of table text through the C library's iconv, the finding of
// a table's code page (the option, its language driver byte, cp437), and the terminal
// width of UTF-8 text.
#include "text/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "base/base.h"
#include "base/sys.h"
#include "core/dbtk.h"
#include "table/table.h"
#include "text/codepage.h"

namespace dbtk {
namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

std::string lower(const std::string& s) {
  std::string n;
  for (char c : s) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return n;
}

// The iconv name of a code page name as dbtk spells them; other names go to iconv as
// they are.
std::string iconv_name(const std::string& name) {
  const std::string n = lower(name);
  if (n == "437" || n == "ibm437") return "CP437";
  if (n == "850" || n == "ibm850") return "CP850";
  if (n == "latin1" || n == "latin-1" || n == "iso-8859-1" || n == "iso8859-1") return "ISO-8859-1";
  if (n == "mac-roman") return "MACINTOSH";
  if (n == "mac-cyrillic") return "MAC-CYRILLIC";
  if (n == "mac-latin2") return "MAC-CENTRALEUROPE";
  if (n == "mac-greek") return "MAC-GREEK";
  if (n.size() > 2 && n.compare(0, 2, "cp") == 0 && n.find_first_not_of("0123456789", 2) == std::string::npos)
    return "CP" + n.substr(2);
  return name;
}

// Converts in through cd, onto *out. Where iconv refuses a sequence: with skip, U+FFFD
// takes the place of its first byte and the conversion goes on (counted in *refused);
// without, false with *bad_at the offset of the sequence.
bool convert(void* cd, const std::string& in, std::string* out, bool skip, size_t* bad_at, int64_t* refused) {
  iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
  out->clear();
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t rc = iconv(static_cast<iconv_t>(cd), &src, &left, &dst, &room);
    out->append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      if (!skip) {
        *bad_at = static_cast<size_t>(src - in.data());
        return false;
      }
      *out += kReplacement;
      if (refused) ++*refused;
      src++;
      left--;
      iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &dst, &room);
  out->append(buf, static_cast<size_t>(dst - buf));
  return true;
}

// Length of a well-formed UTF-8 sequence at s[at], or 0 when there is none.
size_t sequence_at(const std::string& s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >> 4) == 0xE ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 0;
  const auto d = static_cast<unsigned char>(s[at + 1 < s.size() ? at + 1 : at]);
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
    return 0;
  return n;
}

bool in(uint32_t c, const uint32_t (*ranges)[2], size_t count) {
  for (size_t i = 0; i < count; i++)
    if (c >= ranges[i][0] && c <= ranges[i][1]) return true;
  return false;
}

// Combining marks and zero-width characters of the scripts the code pages hold.
constexpr uint32_t kZeroWidth[][2] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
// Wide East Asian characters.
constexpr uint32_t kWide[][2] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
                                 {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},  {0xAC00, 0xD7A3},
                                 {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},  {0xFFE0, 0xFFE6},
                                 {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};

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
  if (to == reinterpret_cast<iconv_t>(-1) || from == reinterpret_cast<iconv_t>(-1)) {
    if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
    if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
    return false;
  }
  // The bytes of table text that are ASCII (field names, numbers, dates, expressions)
  // must be ASCII in the code page too: one where they are not holds no table's text.
  std::string ascii, out;
  for (int b = 0x20; b < 0x7F; b++) ascii += static_cast<char>(b);
  size_t bad = 0;
  if (!convert(to, ascii, &out, false, &bad, nullptr) || out != ascii) {
    iconv_close(to);
    iconv_close(from);
    return false;
  }
  // Each byte alone: a code page where some byte only begins a character (EINVAL) has
  // characters of more than one byte, and converts through iconv.
  std::vector<std::string> bytes(256);
  for (int b = 0; b < 256 && !bytes.empty(); b++) {
    iconv(to, nullptr, nullptr, nullptr, nullptr);
    char in_byte = static_cast<char>(b), buf[16];
    char* src = &in_byte;
    char* dst = buf;
    size_t left = 1, room = sizeof buf;
    if (iconv(to, &src, &left, &dst, &room) != static_cast<size_t>(-1))
      bytes[static_cast<size_t>(b)].assign(buf, static_cast<size_t>(dst - buf));
    else if (errno == EINVAL)
      bytes.clear();
  }
  if (to_) iconv_close(static_cast<iconv_t>(to_));
  if (from_) iconv_close(static_cast<iconv_t>(from_));
  to_ = to;
  from_ = from;
  name_ = name;
  bytes_ = std::move(bytes);
  return true;
}

std::string Encoding::to_utf8(const std::string& bytes, int64_t* undefined) const {
  std::string out;
  size_t bad = 0;
  // Text of ASCII alone is the same in every code page dbtk opens.
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return bytes;
  if (!bytes_.empty()) {
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
      const std::string& u = bytes_[static_cast<unsigned char>(c)];
      if (!u.empty()) {
        out += u;
      } else {
        out += kReplacement;
        if (undefined) ++*undefined;
      }
    }
    return out;
  }
  convert(to_, bytes, &out, true, &bad, undefined);
  return out;
}

bool Encoding::from_utf8(const std::string& text, std::string* bytes, std::string* bad, size_t* bad_at) const {
  bad->clear();
  // ASCII alone is the same bytes in every code page dbtk opens (as in to_utf8): memo
  // texts of many kilobytes need no trip through the converter.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    *bytes = text;
    return true;
  }
  const size_t invalid = utf8_invalid_at(text);
  if (invalid != std::string::npos) {
    if (bad_at) *bad_at = invalid;
    return false;
  }
  size_t at = 0;
  if (convert(from_, text, bytes, false, &at, nullptr)) return true;
  const size_t n = at < text.size() ? sequence_at(text, at) : 0;
  *bad = text.substr(at, n == 0 ? 1 : n);
  if (bad_at) *bad_at = at;
  return false;
}

// ---------------------------------------------------------------------------
namespace {

std::string unknown_name(const std::string& given) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(given).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return "unknown encoding \"" + given + "\" (try cp437, cp850 or latin1)";
  iconv_close(cd);
  return "\"" + given + "\" holds no table's text: its bytes 0x20 to 0x7E are not those ASCII characters";
}

}  // namespace

// The current table's language driver byte. The byte is read from the file: the engine
// keeps no copy of it.
bool read_ldid(uint8_t* ldid) {
  clear_reports();
  return u4sys->seek(d4ptr()->file, 29) == 29 && u4read(d4ptr()->file, ldid, 1) == 1;
}

bool open_own_encoding(Encoding* encoding) {
  uint8_t ldid = 0;
  const bool read = read_ldid(&ldid);
  clear_reports();
  const char* named = read ? codepage_for_ldid(ldid) : nullptr;
  return encoding->open(named != nullptr ? named : "cp437");
}

int check_encoding_name(const std::string& given) {
  if (given.empty()) return kDone;
  Encoding e;
  if (e.open(given)) return kDone;
  say("--encoding", unknown_name(given));
  return kUsage;
}

int open_table_encoding(const std::string& given, bool verbose, Encoding* encoding) {
  if (!given.empty()) {
    if (!encoding->open(given)) {
      say("--encoding", unknown_name(given));
      return kUsage;
    }
    if (verbose) say(table_name(), "text in " + given + " (--encoding)");
    return kDone;
  }
  uint8_t ldid = 0;
  if (!read_ldid(&ldid)) return fail(table_name(), "its header cannot be read");
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", ldid);
  const char* named = codepage_for_ldid(ldid);
  if (named != nullptr) {
    if (!encoding->open(named)) {
      say(table_name(), std::string("its language driver byte ") + hex + " names code page " + named +
                            ", which this system cannot convert; give --encoding with a code page it can");
      return kFailed;
    }
    if (verbose) say(table_name(), std::string("text in ") + named + " (language driver byte " + hex + ")");
    return kDone;
  }
  if (!encoding->open("cp437")) {
    say(table_name(), "code page cp437 cannot be converted on this system");
    return kFailed;
  }
  if (verbose)
    say(table_name(), std::string("text in cp437 (the default: language driver byte ") + hex +
                          (ldid == 0 ? " names no code page)" : " is not one dbtk knows)"));
  return kDone;
}

// ---------------------------------------------------------------------------
size_t utf8_invalid_at(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequence_at(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string::npos;
}

uint32_t utf8_next(const std::string& s, size_t* at) {
  const size_t n = sequence_at(s, *at);
  const auto c = static_cast<unsigned char>(s[*at]);
  if (n == 0) {
    ++*at;
    return 0xFFFD;
  }
  uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; k++) u = (u << 6) | (static_cast<unsigned char>(s[*at + k]) & 0x3F);
  *at += n;
  return u;
}

void utf8_append(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int char_width(uint32_t c) {
  if (c < 0x300) return 1;
  if (c < 0x370) return 0;
  if (c < 0x483) return 1;  // Greek and Cyrillic letters
  if (in(c, kZeroWidth, sizeof kZeroWidth / sizeof kZeroWidth[0])) return 0;
  if (in(c, kWide, sizeof kWide / sizeof kWide[0])) return 2;
  return 1;
}

size_t text_width(const std::string& utf8) {
  // ASCII and two-byte sequences (the letters of the single-byte code pages) are read
  // here; the rest through utf8_next.
  size_t width = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t at = 0; at < n;) {
    const unsigned char c = p[at];
    if (c < 0x80) {
      width++;
      at++;
    } else if (c >= 0xC2 && c < 0xE0 && at + 1 < n && (p[at + 1] & 0xC0) == 0x80) {
      width += static_cast<size_t>(char_width((static_cast<uint32_t>(c & 0x1F) << 6) | (p[at + 1] & 0x3F)));
      at += 2;
    } else {
      width += static_cast<size_t>(char_width(utf8_next(utf8, &at)));
    }
  }
  return width;
}

std::string cut_to_width(const std::string& utf8, size_t width, size_t* taken) {
  size_t used = 0, at = 0;
  while (at < utf8.size()) {
    size_t next = at;
    const int w = char_width(utf8_next(utf8, &next));
    if (used + static_cast<size_t>(w) > width) break;
    used += static_cast<size_t>(w);
    at = next;
  }
  if (taken) *taken = used;
  return utf8.substr(0, at);
}

}  // namespace dbtk
