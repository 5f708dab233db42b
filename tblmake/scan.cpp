// tblmake's scanner: text-mode reading in pieces, the six longest-match rules, the
// line counter, and the token reader with comment lines and the line error report.
#include "scan.h"

namespace tblmake {

namespace {

constexpr uint8_t ctrl_z = 0x1A;

long read_file(void* ctx, uint8_t* buf, size_t n) {
  std::FILE* f = static_cast<std::FILE*>(ctx);
  size_t got = std::fread(buf, 1, n, f);
  if (std::ferror(f)) return -1;
  return static_cast<long>(got);
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_word(int c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }

}  // namespace

Source file_source(std::FILE* file) {
  Source s;
  s.read = read_file;
  s.ctx = file;
  return s;
}

// Reads pieces until at least one translated byte is buffered or the input is over.
// A carriage return at the end of a piece is held until the next byte shows whether
// it belongs to a line break.
bool Scanner::fill() {
  pos_ = len_ = 0;
  while (len_ == 0 && !at_end_) {
    long got = src_.read(src_.ctx, raw_, piece_size);
    if (got < 0) return false;
    if (got == 0) {
      at_end_ = true;
      if (cr_held_) buf_[len_++] = '\r';
      cr_held_ = false;
      break;
    }
    for (long i = 0; i < got; i++) {
      uint8_t b = raw_[i];
      if (cr_held_) {
        cr_held_ = false;
        if (b != '\n') buf_[len_++] = '\r';
      }
      if (b == ctrl_z) {
        at_end_ = true;
        break;
      }
      if (b == '\r')
        cr_held_ = true;
      else
        buf_[len_++] = b;
    }
  }
  return true;
}

int Scanner::peek() {
  if (failed_) return peek_failed;
  if (pos_ == len_) {
    if (at_end_) return peek_end;
    if (!fill()) {
      fail("read() in flex scanner failed");
      return peek_failed;
    }
    if (pos_ == len_) return peek_end;
  }
  return buf_[pos_];
}

int Scanner::fail(const char* message) {
  if (!failed_) diag_.err = std::string(message) + "\n";
  failed_ = true;
  return tok_failed;
}

int Scanner::next() {
  text_.clear();
  for (;;) {
    int c = peek();
    if (c == peek_failed) return tok_failed;
    if (c == peek_end) return tok_end;
    if (c == 0) return fail("NULL in input");
    if (is_blank(c)) {  // rule 4: blanks give no token
      pos_++;
      continue;
    }
    if (is_word(c)) {  // rules 1 and 2: the longest run of word characters
      bool all_digits = true;
      do {
        all_digits = all_digits && is_digit(c);
        text_.push_back(static_cast<char>(c));
        pos_++;
        c = peek();
      } while (is_word(c));
      if (c == peek_failed) return tok_failed;
      return all_digits ? tok_number : tok_word;
    }
    pos_++;
    text_.push_back(static_cast<char>(c));
    if (c == '\n') {  // rule 3
      line_++;
      return tok_eol;
    }
    return c == '*' ? tok_star : tok_other;  // rules 5 and 6
  }
}

bool TokenReader::advance() {
  prev_ = cur_;
  cur_ = scan_.next();
  if (prev_ == tok_eol && cur_ == tok_star) {
    while (cur_ != tok_eol && cur_ != tok_end && cur_ != tok_failed) {
      prev_ = cur_;
      cur_ = scan_.next();
    }
  }
  if (cur_ == tok_failed) return false;
  if (cur_ == tok_star || cur_ == tok_other) return line_error("Unexpected " + scan_.text());
  return true;
}

bool TokenReader::line_error(const std::string& message) {
  int64_t line = cur_ == tok_eol ? scan_.line() - 1 : scan_.line();
  diag_.out = "Error in line " + std::to_string(line) + ":  " + message + "\n";
  return false;
}

}  // namespace tblmake
