// Output on the current window: clearing, scrolling, the cursors, and writing text and
// numbers to the screen or, for a file-output window, to its file, where cursor
// movements become form feeds, line ends and blanks.
#include <cstring>

#include "convert/convert.h"
#include "window/window_internal.h"

namespace {

bool to_file(const WindowRecord* w) { return w->output != -1; }

// Moves the file position of a file-output window to (row, column): a place before the
// one already reached starts a new page (form feed), then line ends down to the row and
// blanks up to the column. 0, or -1 when a write failed (reported).
int16_t file_move(WindowRecord* w, int32_t row, int32_t column) {
  if (row < 0) row = 0;
  if (column < 0) column = 0;
  if (row < w->file_row || (row == w->file_row && column < w->file_col)) {
    if (u4write(w->output, "\f", 1) < 0) return -1;
    w->file_row = w->file_col = 0;
  }
  static const char kLineEnds[] = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
  while (w->file_row < row) {
    int32_t n = row - w->file_row;
    if (n > 8) n = 8;
    if (u4write(w->output, kLineEnds, n * 2) < 0) return -1;
    w->file_row += n;
    w->file_col = 0;
  }
  char blanks[80];
  std::memset(blanks, ' ', sizeof blanks);
  while (w->file_col < column) {
    int32_t n = column - w->file_col;
    if (n > 80) n = 80;
    if (u4write(w->output, blanks, n) < 0) return -1;
    w->file_col += n;
  }
  return 0;
}

// |width|, at most limit characters.
int16_t magnitude(int16_t width, int32_t limit) {
  int32_t w = width < 0 ? -static_cast<int32_t>(width) : width;
  return static_cast<int16_t>(w > limit ? limit : w);
}

}  // namespace

void w4clear(int16_t row) {
  WindowRecord* w = w3current();
  if (w == nullptr) return;
  if (to_file(w)) {
    // A file has no cells to clear: going back to a row starts a new page.
    w4goto(row < 0 ? 0 : row, 0);
    return;
  }
  if (row < 0) {
    w3fill(0, 0, g_window.screen.rows, g_window.screen.columns, W4NORMAL);
    w->row = w->col = 0;
  } else {
    w3fill(w->top + row, w->left, w->height - row, w->width, static_cast<uint8_t>(w->attr));
    w->row = row;
    w->col = 0;
  }
  w3flush();
}

void w4scroll(int16_t n) {
  WindowRecord* w = w3current();
  if (w == nullptr || n == 0 || to_file(w)) return;
  w3scroll_rect(w->top, w->left, w->height, w->width, n, static_cast<uint8_t>(w->attr));
  w3flush();
}

void w4cursor(int16_t row, int16_t column) {
  WindowRecord* w = w3current();
  if (w == nullptr) return;
  WindowScreen& s = g_window.screen;
  if (row < 0 || column < 0) {
    // Parked on the window's row 24: off the screen for any window below the top row.
    // A terminal's screen (w4screen) parks it on the row below its last, where every
    // window's cursor is hidden.
    row = static_cast<int16_t>(s.sized ? s.rows - w->top : 24);
    column = 0;
  }
  s.cursor_row = static_cast<int16_t>(w->top + row);
  s.cursor_col = static_cast<int16_t>(w->left + column);
  g_window.term.dirty = 1;
  w3flush();
}

void w4cursor_size(int16_t start, int16_t end) {
  WindowScreen& s = g_window.screen;
  if (s.mode == 7) {
    // The monochrome adapter has 14 scan lines a cell to the colour adapter's 8.
    start = static_cast<int16_t>(start * 12 / 7);
    end = static_cast<int16_t>(end * 12 / 7);
  }
  s.cursor_start = start;
  s.cursor_end = end;
  g_window.term.dirty = 1;
  w3flush();
}

void w4goto(int16_t row, int16_t column) {
  WindowRecord* w = w3current();
  if (w == nullptr) return;
  if (to_file(w) && file_move(w, row, column) < 0) return;
  w->row = row;
  w->col = column;
}

int16_t w4row() {
  WindowRecord* w = w3current();
  return w == nullptr ? -1 : w->row;
}

int16_t w4col() {
  WindowRecord* w = w3current();
  return w == nullptr ? -1 : w->col;
}

namespace {

// w4write_n, with a character code for each byte when codes is given.
int16_t write_cells(int16_t row, int16_t column, const char* text, const uint32_t* codes, int16_t n) {
  WindowRecord* w = w3current();
  if (w == nullptr || w->width <= 0 || (!to_file(w) && w->height <= 0)) return -1;
  int32_t r = row < 0 ? 0 : row, c = column < 0 ? 0 : column;
  if (c >= w->width) {
    r += c / w->width;
    c %= w->width;
  }
  if (n <= 0 || text == nullptr) {
    w4goto(static_cast<int16_t>(r), static_cast<int16_t>(c));
    return static_cast<int16_t>(c);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t left = n;
  int16_t rc = 0;
  while (left > 0) {
    int32_t piece = w->width - c;
    if (piece > left) piece = left;
    if (to_file(w)) {
      if (file_move(w, r, c) < 0 || u4write(w->output, p, piece) < 0) {
        rc = -1;
        break;
      }
      w->file_col += piece;
    } else {
      r %= w->height;  // the window never scrolls by itself: text goes on at its top
      auto a = static_cast<uint8_t>(w->attr);
      for (int32_t i = 0; i < piece; i++) w3put(w->top + r, w->left + c + i, p[i], a, codes ? codes[i] : 0);
    }
    p += piece;
    if (codes) codes += piece;
    left -= piece;
    c += piece;
    if (c >= w->width) {
      c = 0;
      r++;
      if (!to_file(w)) r %= w->height;
    }
  }
  w->row = static_cast<int16_t>(r);
  w->col = static_cast<int16_t>(c);
  if (!to_file(w)) w3flush();
  return rc < 0 ? rc : static_cast<int16_t>(c);
}

}  // namespace

int16_t w4write_n(int16_t row, int16_t column, const char* text, int16_t n) {
  return write_cells(row, column, text, nullptr, n);
}

int16_t w4write_codes(int16_t row, int16_t column, const uint32_t* codes, int16_t n, int32_t attribute) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  // Stand-in bytes and the codes, in pieces.
  char bytes[128];
  uint32_t shown[128];
  int32_t saved = w->attr;
  w->attr = attribute;
  int16_t rc = 0;
  int32_t done = 0;
  do {
    int32_t piece = n - done < 128 ? n - done : 128;
    if (piece < 0) piece = 0;
    for (int32_t i = 0; i < piece; i++) {
      // Control codes are no characters to show: blanks.
      const uint32_t code = codes[done + i] < 0x20 || codes[done + i] == 0x7F ? ' ' : codes[done + i];
      bytes[i] = static_cast<char>(w3screen_byte(code));
      shown[i] = code < 0x80 ? 0 : code;
    }
    rc = done == 0 ? write_cells(row, column, bytes, shown, static_cast<int16_t>(piece))
                   : write_cells(w4row(), w4col(), bytes, shown, static_cast<int16_t>(piece));
    done += piece;
  } while (rc >= 0 && done < n);
  w = w3current();
  if (w != nullptr) w->attr = saved;
  return rc;
}

int16_t w4write(int16_t row, int16_t column, const char* text) {
  return w4write_n(row, column, text, static_cast<int16_t>(text == nullptr ? 0 : std::strlen(text)));
}

int16_t w4write_center(int16_t row, const char* text) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  auto len = static_cast<int32_t>(text == nullptr ? 0 : std::strlen(text));
  return w4write(row, static_cast<int16_t>((w->width - len) / 2), text);
}

int16_t w4write_next(const char* text) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  return w4write(w->row, w->col, text);
}

int16_t w4write_attr(int16_t row, int16_t column, const char* text, int16_t n, int32_t attribute) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  int32_t saved = w->attr;
  w->attr = attribute;
  int16_t rc = w4write_n(row, column, text, n);
  w = w3current();
  w->attr = saved;
  return rc;
}

int16_t w4repeat(int16_t row, int16_t column, char character, int16_t n) {
  char copies[120];
  std::memset(copies, character, sizeof copies);
  int16_t rc = w4write_n(row, column, copies, n < 120 ? n : 120);
  for (int32_t done = 120; rc >= 0 && done < n; done += 120) {
    int32_t piece = n - done < 120 ? n - done : 120;
    rc = w4write_n(w4row(), w4col(), copies, static_cast<int16_t>(piece));
  }
  return rc;
}

int16_t w4write_int(int16_t row, int16_t column, int16_t value, int16_t width) {
  char text[18];
  int16_t w = magnitude(width, 18);
  c4ltoa(value, text, width < 0 ? static_cast<int16_t>(-w) : w);
  return w4write_n(row, column, text, w);
}

int16_t w4write_long(int16_t row, int16_t column, int32_t value, int16_t width) {
  char text[40];
  int16_t w = magnitude(width, 40);
  c4ltoa(value, text, width < 0 ? static_cast<int16_t>(-w) : w);
  return w4write_n(row, column, text, w);
}

int16_t w4write_num(int16_t row, int16_t column, double value, int16_t width, int16_t decimals) {
  int16_t w = magnitude(width, 128);
  const char* text = c4ntoa(value, w, decimals);
  return w4write_n(row, column, text, w);
}
