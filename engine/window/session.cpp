// A terminal of any size as the screen: its size from the platform, the cell buffer
// laid out for it, and the full-screen session (raw keys, the alternate screen, size
// changes) that a full-screen program opens and closes.
#include <cstring>

#include "window/window_internal.h"

namespace {

void send(const char* text) { u4sys->term_write(text, std::strlen(text)); }

int16_t clamp16(int v, int16_t limit) { return static_cast<int16_t>(v > limit ? limit : v); }

}  // namespace

int16_t w4term_size(int16_t* rows, int16_t* columns) {
  int r = 0, c = 0;
  if (u4sys->term_size == nullptr || u4sys->term_size(&r, &c) < 0 || r < 1 || c < 1) return -1;
  *rows = clamp16(r, INT16_MAX);
  *columns = clamp16(c, INT16_MAX);
  return 0;
}

int16_t w4screen(int16_t rows, int16_t columns) {
  if (g_window.pool == nullptr || rows < 1 || columns < 1) return -1;
  WindowScreen& s = g_window.screen;
  // A terminal larger than the cell buffer shows the buffer in its top left corner.
  s.rows = clamp16(rows, W4MAX_TERM_ROWS);
  s.columns = clamp16(columns, W4MAX_TERM_COLUMNS);
  s.sized = 1;
  // The top window's cells go into its contents copy, as when it is covered; those
  // of the windows under it are there already.
  WindowRecord* top = w3window(g_window.top);
  if (top != nullptr && top->shown && top->contents != nullptr) {
    w3save(top, top->contents);
    top->contents_saved = 1;
  }
  s.cells = w3blank_screen();
  s.codes.fill(0);
  // The blank screen shows no window; each keeps its own cells for when it comes
  // back, but what lay under it belongs to the old layout.
  int16_t count = h4count(g_window.pool);
  for (int16_t h = 0; h < count; h++) {
    WindowRecord* w = w3window(h);
    if (w == nullptr) continue;
    w->shown = 0;
    w->under_saved = 0;
  }
  WindowRecord* base = w3window(g_window.base);
  if (base != nullptr) {
    int16_t b = base->bordered ? 1 : 0;
    base->top = b;
    base->left = b;
    base->height = static_cast<int16_t>(s.rows - 2 * b);
    base->width = static_cast<int16_t>(s.columns - 2 * b);
    w3realloc_copies(base);
  }
  WindowTerminal& t = g_window.term;
  t.painted = 0;  // the next flush clears the terminal and paints every cell
  t.dirty = 1;
  t.cursor_row = t.cursor_col = -1;
  return 0;
}

int16_t w4term_open() {
  if (g_window.session) return 0;
  if (u4sys->term_session == nullptr || u4sys->term_session(1) < 0) return -1;
  g_window.session = 1;
  g_window.pending_resize = 0;
  // The alternate screen keeps the main one, and the cursor's place on it, for the end.
  send("\x1b[?1049h");
  WindowTerminal& t = g_window.term;
  t.painted = 0;
  t.dirty = 1;
  t.cursor_row = t.cursor_col = -1;
  t.cursor_visible = -1;
  t.cursor_shape = -1;
  return 0;
}

void w4term_close() {
  if (!g_window.session) return;
  WindowTerminal& t = g_window.term;
  send("\x1b[0m");
  // Only what the session changed is set back: a cursor shape sent goes back to the
  // terminal's own, a hidden cursor is shown again.
  if (t.cursor_shape >= 0) send("\x1b[0 q");
  if (t.cursor_visible == 0) send("\x1b[?25h");
  send("\x1b[?1049l");
  u4sys->term_session(0);
  g_window.session = 0;
  g_window.pending_resize = 0;
  t.painted = 0;
  t.dirty = 1;
  t.cursor_row = t.cursor_col = -1;
  t.cursor_visible = -1;
  t.cursor_shape = -1;
}
