// tblmake's lexical level: the definition file read in text mode, the longest-match
// scanner with its line counter, and the token reader that drops comment lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tblmake {

// The one message of a failed run: text for standard output or for the standard
// error stream (only the two scanner failures use the latter).
struct Diag {
  std::string out;
  std::string err;
  bool failed() const { return !out.empty() || !err.empty(); }
  // The error report: "Error:  " and the message, which ends in its own "\n", then
  // "\n", so that the output ends with an empty line. Returns false.
  bool report(const std::string& message) {
    out = "Error:  " + message + "\n";
    return false;
  }
};

// Where the definition's bytes come from, before text-mode translation. `read`
// fills up to n bytes and returns how many it gave (0 at the end of the file), or
// -1 when the read failed.
struct Source {
  long (*read)(void* ctx, uint8_t* buf, size_t n) = nullptr;
  void* ctx = nullptr;
};

// A source reading an open file.
Source file_source(std::FILE* file);

// Token codes.
enum : int {
  tok_failed = -1,  // a scanner failure; its message is in the Diag
  tok_end = 0,      // end of input, empty text
  tok_number = 1,   // one or more digits
  tok_word = 2,     // one or more word characters, at least one not a digit
  tok_eol = 3,      // one line feed
  tok_star = 4,     // "*"
  tok_other = 5,    // any other single byte
};

// Size of one read of the definition file.
constexpr size_t piece_size = 8192;

// The scanner. Text mode: a carriage return directly before a line feed is dropped,
// a Ctrl-Z ends the input. Every token is built whole from the translated bytes,
// however many pieces it spans.
class Scanner {
 public:
  Scanner(Source src, Diag& diag) : src_(src), diag_(diag) {}
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The code of the next token, whose text becomes current. After the end of input
  // every call returns tok_end with an empty text; after a failure, tok_failed.
  int next();
  // Text of the current token; the parser may change it in place.
  std::string& text() { return text_; }
  // 1 at the start, one more for every end-of-line token read.
  int64_t line() const { return line_; }

 private:
  enum : int { peek_end = -1, peek_failed = -2 };
  int peek();
  bool fill();
  int fail(const char* message);

  Source src_;
  Diag& diag_;
  std::string text_;
  // Wide, so that a definition of more than 32767 lines still gets true line
  // numbers in its messages; a 16-bit count would turn negative there.
  int64_t line_ = 1;
  uint8_t raw_[piece_size];
  uint8_t buf_[piece_size + 1];  // one more for a carriage return held over from the last piece
  size_t pos_ = 0, len_ = 0;
  bool cr_held_ = false;  // the last raw byte was a carriage return, its fate still open
  bool at_end_ = false;   // end of file or Ctrl-Z reached: nothing more is read
  bool failed_ = false;
};

// The token reader above the scanner: what the parser calls.
class TokenReader {
 public:
  TokenReader(Source src, Diag& diag) : scan_(src, diag), diag_(diag) {}

  // Reads the next token, passing over comment lines (an asterisk as the first
  // token of a line, up to the line's end of line), and refuses a stray asterisk or
  // other character with "Unexpected %s". False after any failure (message in the
  // Diag).
  bool advance();
  int code() const { return cur_; }
  std::string& text() { return scan_.text(); }
  int64_t line() const { return scan_.line(); }

  // The line error report: "Error in line %d:  " and the message into the Diag. An
  // error found at an end of line belongs to the line that it ends. Returns false.
  bool line_error(const std::string& message);

 private:
  Scanner scan_;
  Diag& diag_;
  int cur_ = tok_eol;  // so that the first line of the file starts a line
  int prev_ = tok_eol;
};

}  // namespace tblmake
