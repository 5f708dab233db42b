// Windows: the window pool and the display chain, defining, selecting and closing
// windows, and the settings of a window (copies, border, title, attribute, output,
// size).
#include <cstring>

#include "window/window_internal.h"

// The record behind a handle, or null when the pool does not exist yet, the handle is out of range
// or its slot is not in use. Calls that take a handle from outside rely on this check.
WindowRecord* w3window(int16_t handle) {
  if (g_window.pool == nullptr || handle < 0 || handle >= h4count(g_window.pool)) return nullptr;
  auto* w = h4rec<WindowRecord>(g_window.pool, handle);
  return w->in_use == 1 ? w : nullptr;
}

// Top and bottom move to the neighbours before the unlink, while the record's links still hold:
// next leads down from the top, prev leads up from the bottom. The handle must be in use, as the
// record is read without a check.
void w3chain_remove(int16_t h) {
  WindowRecord* w = w3window(h);
  if (g_window.top == h) g_window.top = w->next;
  if (g_window.bottom == h) g_window.bottom = w->prev;
  h4unlink(&g_window.pool, h);
}

// The handle must be out of the chain already, as after w3chain_remove. In an empty chain it
// becomes both top and bottom.
void w3chain_top(int16_t h) {
  h4link(&g_window.pool, g_window.top, h, 0);
  if (g_window.bottom < 0) g_window.bottom = h;
  g_window.top = h;
}

void w3chain_bottom(int16_t h) {
  h4link(&g_window.pool, g_window.bottom, h, 1);
  if (g_window.top < 0) g_window.top = h;
  g_window.bottom = h;
}

// A repeated call keeps the existing window pool and base window, and only creates item pools that
// were asked for and are still absent.
int16_t w4init(int16_t windows, int16_t items_a, int16_t items_b) {
  if (g_window.pool == nullptr) {
    if (h4create(&g_window.pool, windows, static_cast<int16_t>(sizeof(WindowRecord)), 5) < 0) return -1;
    w3screen_setup();
    // The base window covers the screen; on a 40-column screen that is 40 columns.
    int16_t base = w4define(0, 0, static_cast<int16_t>(g_window.screen.rows - 1),
                            static_cast<int16_t>(g_window.screen.columns - 1));
    if (base < 0) return -1;
    g_window.base = base;
  }
  // The item pools hold records of two link words; their users are applications.
  if (items_a > 0 && g_window.items_a == nullptr && h4create(&g_window.items_a, items_a, 4, 10) < 0) return -1;
  if (items_b > 0 && g_window.items_b == nullptr && h4create(&g_window.items_b, items_b, 4, 15) < 0) return -1;
  return 0;
}

// Corners are inclusive, and a bottom above the top, or a right before the left, reaches to the
// screen's edge: top 5 and bottom 0 on 25 rows give bottom 24 and height 20. The new window is
// current but lies lowest and is not drawn until w4activate.
int16_t w4define(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  if (g_window.pool == nullptr) return -1;
  w3screen_setup();
  if (bottom < top) bottom = static_cast<int16_t>(g_window.screen.rows - 1);
  if (right < left) right = static_cast<int16_t>(g_window.screen.columns - 1);
  int16_t h = h4alloc(&g_window.pool, -1);
  if (h < 0) return -1;
  auto* w = h4rec<WindowRecord>(g_window.pool, h);
  w->in_use = 1;
  w->output = -1;
  w->top = top;
  w->left = left;
  w->height = static_cast<int16_t>(bottom - top + 1);
  w->width = static_cast<int16_t>(right - left + 1);
  w->attr = W4NORMAL;
  w->title_col = -1;
  w->title_attr = W4NORMAL;
  w->border_attr = W4NORMAL;
  w->items_a = w->items_b = -1;
  w->save_size = w3frame_bytes(w);
  w3chain_bottom(h);
  g_window.current = h;
  return h;
}

// An invalid handle changes nothing, so w4select(-1) just asks for the current window.
int16_t w4select(int16_t handle) {
  int16_t before = g_window.current;
  if (handle >= 0 && w3window(handle) != nullptr) g_window.current = handle;
  return before;
}

// Nothing is redrawn here, so a window on the screen is hidden with w4hide first, as
// w4message_list does.
void w4close(int16_t handle) {
  WindowRecord* w = w3window(handle);
  if (w == nullptr) return;
  u4free(w->contents);
  u4free(w->under);
  u4free(w->title);
  if (w->items_a >= 0 && g_window.items_a != nullptr) h4free_chain(&g_window.items_a, w->items_a);
  if (w->items_b >= 0 && g_window.items_b != nullptr) h4free_chain(&g_window.items_b, w->items_b);
  // Unlinking comes before the record is cleared, because it needs the links and a record still
  // marked in use.
  w3chain_remove(handle);
  w = w3window(handle);
  std::memset(reinterpret_cast<uint8_t*>(w) + 4, 0, sizeof(WindowRecord) - 4);
  h4free(&g_window.pool, handle);
  if (g_window.current == handle) g_window.current = g_window.top;
  if (g_window.base == handle) g_window.base = -1;
}

// Works on the current window. If one copy cannot be allocated the result is -1, but the other is
// still handled.
int16_t w4copies(int16_t contents, int16_t under) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  int16_t rc = 0;
  // A copy that exists already is kept together with its saved cells; a new one starts as not
  // saved, so w4activate draws a fresh face instead of restoring it.
  auto want = [&](uint8_t** copy, int16_t* saved, int16_t asked) {
    if (!asked) {
      u4free(*copy);
      *copy = nullptr;
      *saved = 0;
    } else if (*copy == nullptr && w->save_size > 0) {
      *copy = w3copy_alloc(w);
      *saved = 0;
      if (*copy == nullptr) rc = -1;
    }
  };
  want(&w->contents, &w->contents_saved, contents);
  want(&w->under, &w->under_saved, under);
  return rc;
}

// Adding a border to a window at row 5, column 10, sized 10 by 40, gives row 6, column 11, sized 8
// by 38. The outer frame is unchanged, so save_size and the copies still fit. Replacing one border
// with another moves nothing.
void w4border(const char* characters, int32_t attribute) {
  WindowRecord* w = w3current();
  if (w == nullptr) return;
  int16_t grow = 0;
  if (characters != nullptr) {
    if (!w->bordered) grow = -1;
    std::memcpy(w->border, characters, sizeof w->border);
    w->border_attr = attribute;
    w->bordered = 1;
  } else {
    if (w->bordered) grow = 1;
    w->bordered = 0;
  }
  // The outer frame stays; the usable area gives up (or takes back) the outer cells.
  w->top = static_cast<int16_t>(w->top - grow);
  w->left = static_cast<int16_t>(w->left - grow);
  w->height = static_cast<int16_t>(w->height + 2 * grow);
  w->width = static_cast<int16_t>(w->width + 2 * grow);
}

int16_t w4title(int16_t row, int16_t column, const char* text, int32_t attribute) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  // The old title goes first, so a null text removes it and a failed allocation leaves the window
  // untitled.
  u4free(w->title);
  w->title = nullptr;
  w->title_row = row;
  w->title_col = column;
  w->title_attr = attribute;
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  if (n > 65534) n = 65534;  // one heap block
  // The text is copied: the caller's text need not outlive the call.
  auto* copy = static_cast<char*>(u4alloc(static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) return -1;
  std::memcpy(copy, text, n);
  w = w3current();
  w->title = copy;
  return 0;
}

// A negative value only reads the attribute. Cells already drawn keep theirs.
int32_t w4attribute(int32_t value) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  if (value >= 0) w->attr = value;
  return w->attr;
}

int16_t w4output(int16_t handle) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  int16_t before = w->output;
  // Values below -1 only query. With anything but -1 set, w4activate leaves the window alone.
  if (handle >= -1) {
    w->output = handle;
    w->file_row = w->file_col = 0;  // a file starts at its first page, row 0, column 0
  }
  return before;
}

// The width excludes the border. A change discards the saved cells, whose layout no longer
// matches, but draws nothing.
int16_t w4width(int16_t n) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  if (n > 0 && n != w->width) {
    w->width = n;
    w3realloc_copies(w);
  }
  return w->width;
}

// The top row stays, so the window grows or shrinks at its lower edge; zero or less only reads the
// height.
int16_t w4height(int16_t n) {
  WindowRecord* w = w3current();
  if (w == nullptr) return -1;
  if (n > 0 && n != w->height) {
    w->height = n;
    w3realloc_copies(w);
  }
  return w->height;
}
