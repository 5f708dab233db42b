// tblmake's definition parser: the grammar of a definition line, its checks and the
// field list it builds.
#include "parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tblmake {

namespace {
void* heap_alloc(size_t size) { return std::malloc(size); }
void heap_free(void* p) { std::free(p); }
}  // namespace

void* (*node_alloc)(size_t size) = heap_alloc;
void (*node_free)(void* p) = heap_free;

FieldList::~FieldList() {
  while (head_ != nullptr) {
    FieldNode* next = head_->next;
    node_free(head_);
    head_ = next;
  }
}

bool FieldList::append(const uint8_t* image) {
  FieldNode* node = static_cast<FieldNode*>(node_alloc(sizeof(FieldNode)));
  if (node == nullptr) return false;
  std::memcpy(node->image, image, descriptor_size);
  node->next = nullptr;
  if (tail_ == nullptr)
    head_ = node;
  else
    tail_->next = node;
  tail_ = node;
  return true;
}

uint32_t field_length(const uint8_t* image) {
  if (image[11] == 'N') return image[16];
  return static_cast<uint32_t>(image[16] | image[17] << 8);
}

namespace {

// Descriptor image offsets.
constexpr size_t name_size = 10;  // at most; byte 10 stays zero
constexpr size_t type_at = 11;
constexpr size_t length_at = 16;
constexpr size_t decimals_at = 17;

// The value of a number token, compared as a whole however many digits it has:
// anything above `cap` comes back as cap + 1.
uint32_t number_value(const std::string& digits, uint32_t cap) {
  uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > cap) return cap + 1;
  }
  return v;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
}

class Parser {
 public:
  Parser(Source src, FieldList& fields, Diag& diag) : in_(src, diag), fields_(fields), diag_(diag) {}
  bool definition();

 private:
  bool line();
  bool type();
  bool fixed_length(uint32_t length, const char* message);
  bool add_field();

  TokenReader in_;
  FieldList& fields_;
  Diag& diag_;
  uint8_t work_[descriptor_size] = {};
  uint32_t count_ = 0;
  uint32_t length_sum_ = 0;
};

// definition: { line }
bool Parser::definition() {
  if (!in_.advance()) return false;
  while (in_.code() != tok_end)
    if (!line()) return false;
  return true;
}

// line: [ name type ] end-of-line
bool Parser::line() {
  if (in_.code() == tok_number) return in_.line_error(in_.text() + " is not a valid field name");
  if (in_.code() == tok_word) {
    std::string& name = in_.text();
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name.size() > name_size) return in_.line_error("Name too long -- " + name);
    std::memcpy(work_, name.data(), name.size());
    if (!in_.advance() || !type()) return false;
  }
  if (in_.code() != tok_eol) return in_.line_error("Expected end of line, got " + in_.text());
  return in_.advance();
}

// type: "C" length | "N" length [ decimals ] | ( "D" | "L" | "M" ) [ length ]
bool Parser::type() {
  if (in_.code() != tok_word || in_.text().size() != 1) return in_.line_error("Missing field type");
  char t = in_.text()[0];
  if (t >= 'a' && t <= 'z') t = static_cast<char>(t - 'a' + 'A');
  work_[type_at] = static_cast<uint8_t>(t);
  if (!in_.advance()) return false;
  switch (t) {
    case 'C':
    case 'N': {
      if (in_.code() != tok_number) return in_.line_error("Missing field length");
      uint32_t limit = t == 'C' ? 256 : 255;
      uint32_t length = number_value(in_.text(), limit);
      if (length > limit) return in_.line_error("Length limit exceeded");
      if (t == 'C') {
        put16(work_ + length_at, length);
        if (!in_.advance()) return false;
        break;
      }
      work_[length_at] = static_cast<uint8_t>(length);
      if (!in_.advance()) return false;
      if (in_.code() == tok_number) {
        uint32_t decimals = number_value(in_.text(), length);
        if (decimals > length) return in_.line_error("Number of decimal places exceeds length of field");
        work_[decimals_at] = static_cast<uint8_t>(decimals);
        if (!in_.advance()) return false;
      }
      break;
    }
    case 'D':
      if (!fixed_length(8, "Length of a date field must be 8")) return false;
      break;
    case 'L':
      if (!fixed_length(1, "Length of a logical field must be 1")) return false;
      break;
    case 'M':
      if (!fixed_length(10, "Length of a memo field must be 10")) return false;
      break;
    default: return in_.line_error("Unrecognized field type");
  }
  return add_field();
}

// An optional length that must be the type's own.
bool Parser::fixed_length(uint32_t length, const char* message) {
  if (in_.code() == tok_number) {
    if (number_value(in_.text(), length) != length) return in_.line_error(message);
    if (!in_.advance()) return false;
  }
  put16(work_ + length_at, length);
  return true;
}

// Moves the finished image into the list. A table beyond the 16-bit header length
// or record length cannot be written sound, so such a definition is refused on the
// line of the field that goes past the limit.
bool Parser::add_field() {
  if (count_ == max_fields) return in_.line_error("Too many fields (limit 2046)");
  uint32_t length = field_length(work_);
  if (length_sum_ + length > max_length_sum)
    return in_.line_error("Record length limit exceeded (field lengths add up past 65534)");
  if (!fields_.append(work_)) return diag_.report("Out of memory\n");
  count_++;
  length_sum_ += length;
  std::memset(work_, 0, sizeof work_);
  return true;
}

}  // namespace

bool parse_definition(Source src, FieldList& fields, Diag& diag) {
  Parser p(src, fields, diag);
  return p.definition();
}

}  // namespace tblmake
