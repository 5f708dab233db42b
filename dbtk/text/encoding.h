// A table's code page: the one place where its bytes become UTF-8 and UTF-8 becomes
// its bytes, how the code page of a table is found, and the display width of UTF-8 text
// on a terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dbtk {

// A code page of a table's text: converts bytes of the table to UTF-8 and back.
// Names: those of dbtk's table of language driver bytes (cp437, cp850, cp866, cp1251,
// mac-roman, mac-cyrillic, ...), latin1, or any name the C library's iconv knows.
class Encoding {
 public:
  Encoding() = default;
  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  // false when iconv has no such code page, or one whose bytes 0x20 to 0x7E are not
  // those ASCII characters (nothing said).
  bool open(const std::string& name);
  // Table bytes to UTF-8. A byte (or sequence) with no character in the code page
  // becomes U+FFFD and adds one to *undefined when it is given.
  std::string to_utf8(const std::string& bytes, int64_t* undefined = nullptr) const;
  // UTF-8 to table bytes. false when the text is not UTF-8 (*bad empty, *bad_at the
  // offset of the first byte that is not) or a character has no byte in the code page
  // (*bad that character, *bad_at its offset).
  bool from_utf8(const std::string& text, std::string* bytes, std::string* bad, size_t* bad_at = nullptr) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  // A code page of one byte a character converts through this table: the UTF-8 of each
  // byte, empty for a byte with no character. Empty for other code pages.
  std::vector<std::string> bytes_;
  void* to_ = nullptr;    // iconv_t, code page to UTF-8
  void* from_ = nullptr;  // iconv_t, UTF-8 to code page
};

// The code page of the current table, found once: the name given (--encoding) when
// there is one; else the one its language driver byte (header offset 29) names; else
// cp437. verbose says on standard error which one is used and why. kDone; kUsage after
// saying that a given name is unknown; kFailed after saying that the byte names a code
// page the C library cannot convert.
int open_table_encoding(const std::string& given, bool verbose, Encoding* encoding);
// The code page the current table says it is in (else cp437), for a command without
// --encoding that only quotes the table's text: false, without a word, when it cannot
// be converted (the caller then shows the bytes as they are).
bool open_own_encoding(Encoding* encoding);
// Checks a given --encoding name before any table is opened: kDone, or kUsage after
// saying it is unknown. An empty name is no name (the table's own is used).
int check_encoding_name(const std::string& given);

// The offset of the first byte of s that is not part of a well-formed UTF-8 sequence,
// or std::string::npos when s is UTF-8.
size_t utf8_invalid_at(const std::string& s);
// The code point of the UTF-8 sequence at s[*at], moving *at past it; a malformed
// sequence gives U+FFFD and moves one byte.
uint32_t utf8_next(const std::string& s, size_t* at);
// Appends the UTF-8 form of code point c.
void utf8_append(std::string* out, uint32_t c);

// Columns a character takes on a terminal: 0 for combining marks and zero-width
// characters, 2 for wide East Asian characters, 1 for the rest (control characters
// included, which the table format shows as blanks).
int char_width(uint32_t c);
// Columns UTF-8 text takes on a terminal.
size_t text_width(const std::string& utf8);
// The longest start of UTF-8 text that takes at most width columns, cut at a character
// boundary (a combining mark stays with its letter); *taken receives its width.
std::string cut_to_width(const std::string& utf8, size_t width, size_t* taken);

}  // namespace dbtk
