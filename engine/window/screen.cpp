// The screen buffer: cells laid out as PC text memory, the clearing and scrolling of
// rectangles, and copies of a window's outer frame.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "window/window_internal.h"

namespace {

int32_t screen_cells() { return static_cast<int32_t>(g_window.screen.rows) * g_window.screen.columns; }

// Byte offset of a cell in screen memory, or -1 past either end.
int32_t offset_of(int32_t row, int32_t column) {
  int32_t cell = row * g_window.screen.columns + column;
  if (row < 0 || column < 0 || cell >= screen_cells()) return -1;
  return cell * 2;
}

// A rectangle clipped to the screen's rows and columns; false when nothing is left.
bool clip(int32_t* top, int32_t* left, int32_t* height, int32_t* width) {
  int32_t bottom = *top + *height, right = *left + *width;
  if (*top < 0) *top = 0;
  if (*left < 0) *left = 0;
  if (bottom > g_window.screen.rows) bottom = g_window.screen.rows;
  if (right > g_window.screen.columns) right = g_window.screen.columns;
  *height = bottom - *top;
  *width = right - *left;
  return *height > 0 && *width > 0;
}

}  // namespace

void w3screen_setup() {
  if (g_window.screen.sized) return;  // a terminal's size, set by w4screen
  int columns = 80;
  int mode = u4sys->video_mode(&columns);
  WindowScreen& s = g_window.screen;
  s.mode = static_cast<int16_t>(mode);
  // The cell buffer holds 80 columns; any other report is taken as the 40-column mode.
  s.columns = columns >= W4MAX_COLUMNS ? W4MAX_COLUMNS : 40;
  s.segment = mode == 7 ? 0xB000 : 0xB800;
}

W3Frame w3frame(const WindowRecord* w) {
  int32_t b = w->bordered ? 1 : 0;
  return {w->top - b, w->left - b, w->height + 2 * b, w->width + 2 * b};
}

void w3put(int32_t row, int32_t column, uint8_t character, uint8_t attribute, uint32_t code) {
  int32_t at = offset_of(row, column);
  if (at < 0) return;
  g_window.screen.cells[at] = character;
  g_window.screen.cells[at + 1] = attribute;
  g_window.screen.codes[at / 2] = code;
  g_window.term.dirty = 1;
}

void w3fill(int32_t top, int32_t left, int32_t height, int32_t width, uint8_t attribute) {
  if (!clip(&top, &left, &height, &width)) return;
  for (int32_t r = top; r < top + height; r++)
    for (int32_t c = left; c < left + width; c++) w3put(r, c, ' ', attribute);
}

void w3scroll_rect(int32_t top, int32_t left, int32_t height, int32_t width, int32_t n, uint8_t attribute) {
  if (!clip(&top, &left, &height, &width)) return;
  if (n >= height || -n >= height) {
    w3fill(top, left, height, width, attribute);
    return;
  }
  auto& cells = g_window.screen.cells;
  auto move_row = [&](int32_t to, int32_t from) {
    for (int32_t c = left; c < left + width; c++) {
      int32_t a = offset_of(to, c), b = offset_of(from, c);
      cells[a] = cells[b];
      cells[a + 1] = cells[b + 1];
      g_window.screen.codes[a / 2] = g_window.screen.codes[b / 2];
    }
  };
  if (n > 0) {
    for (int32_t r = top; r < top + height - n; r++) move_row(r, r + n);
    w3fill(top + height - n, left, n, width, attribute);
  } else if (n < 0) {
    int32_t m = -n;
    for (int32_t r = top + height - 1; r >= top + m; r--) move_row(r, r - m);
    w3fill(top, left, m, width, attribute);
  }
  g_window.term.dirty = 1;
}

void w3save(const WindowRecord* w, uint8_t* copy) {
  if (copy == nullptr) return;
  W3Frame f = w3frame(w);
  uint8_t* codes = copy + w->save_size;
  for (int32_t r = 0; r < f.height; r++)
    for (int32_t c = 0; c < f.width; c++) {
      uint8_t* to = copy + (r * f.width + c) * 2;
      int32_t at = offset_of(f.top + r, f.left + c);
      to[0] = at < 0 ? ' ' : g_window.screen.cells[at];
      to[1] = at < 0 ? W4NORMAL : g_window.screen.cells[at + 1];
      const uint32_t code = at < 0 ? 0 : g_window.screen.codes[at / 2];
      std::memcpy(codes + (r * f.width + c) * 4, &code, 4);
    }
}

void w3restore(const WindowRecord* w, const uint8_t* copy) {
  if (copy == nullptr) return;
  W3Frame f = w3frame(w);
  const uint8_t* codes = copy + w->save_size;
  for (int32_t r = 0; r < f.height; r++)
    for (int32_t c = 0; c < f.width; c++) {
      const uint8_t* from = copy + (r * f.width + c) * 2;
      uint32_t code = 0;
      std::memcpy(&code, codes + (r * f.width + c) * 4, 4);
      w3put(f.top + r, f.left + c, from[0], from[1], code);
    }
}

uint8_t* w3copy_alloc(const WindowRecord* w) {
  // The cells of one copy take at most 65,535 bytes; a larger frame gets none. An
  // empty frame needs none. The cells' character codes follow them, twice their size.
  if (w->save_size <= 0) return nullptr;
  if (w->save_size > 65535) {
    u4error(E4MEMORY);
    return nullptr;
  }
  return static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(w->save_size) * 3));
}

int32_t w3frame_bytes(const WindowRecord* w) {
  W3Frame f = w3frame(w);
  if (f.height <= 0 || f.width <= 0) return 0;
  // A bordered frame may reach 32769 x 32769 cells, whose byte count is past 32 bits.
  int64_t bytes = int64_t{f.height} * f.width * 2;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

void w3realloc_copies(WindowRecord* w) {
  int32_t size = w3frame_bytes(w);
  // Whatever the copies held belongs to the old geometry.
  w->contents_saved = 0;
  w->under_saved = 0;
  if (size == w->save_size) return;
  w->save_size = size;
  for (uint8_t** copy : {&w->contents, &w->under}) {
    if (*copy == nullptr) continue;
    u4free(*copy);
    *copy = w3copy_alloc(w);
  }
}
