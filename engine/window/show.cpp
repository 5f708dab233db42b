// Showing and hiding windows: saving the cells a window covers and its own cells, and
// putting them back, so that overlapping windows come and go without loss.
#include <cstring>

#include "window/window_internal.h"

namespace {

// A fresh window face: the outer frame cleared, the border and the title drawn.
void draw_frame(const WindowRecord* w) {
  W3Frame f = w3frame(w);
  w3fill(f.top, f.left, f.height, f.width, static_cast<uint8_t>(w->attr));
  if (w->bordered && f.height > 0 && f.width > 0) {
    auto a = static_cast<uint8_t>(w->border_attr);
    int32_t bottom = f.top + f.height - 1, right = f.left + f.width - 1;
    for (int32_t c = f.left + 1; c < right; c++) {
      w3put(f.top, c, w->border[0], a);
      w3put(bottom, c, w->border[1], a);
    }
    for (int32_t r = f.top + 1; r < bottom; r++) {
      w3put(r, f.left, w->border[2], a);
      w3put(r, right, w->border[3], a);
    }
    w3put(f.top, f.left, w->border[4], a);
    w3put(f.top, right, w->border[5], a);
    w3put(bottom, f.left, w->border[6], a);
    w3put(bottom, right, w->border[7], a);
  }
  if (w->title != nullptr && w->title_row >= 0 && w->title_row < f.height) {
    auto len = static_cast<int32_t>(std::strlen(w->title));
    int32_t col = w->title_col == -1 ? (f.width - len) / 2 : w->title_col;
    // The title stays inside the outer frame.
    for (int32_t i = 0; i < len; i++)
      if (col + i >= 0 && col + i < f.width)
        w3put(f.top + w->title_row, f.left + col + i, static_cast<uint8_t>(w->title[i]),
              static_cast<uint8_t>(w->title_attr));
  }
}

void save_contents(int16_t handle) {
  WindowRecord* w = w3window(handle);
  if (w == nullptr || !w->shown || w->contents == nullptr) return;
  w3save(w, w->contents);
  w->contents_saved = 1;
}

}  // namespace

void w4activate(int16_t handle) {
  WindowRecord* w = w3window(handle);
  if (w == nullptr || w->output != -1) return;
  if (g_window.top == handle && w->shown) return;
  // 1. The window now on top keeps its cells for when it comes back.
  save_contents(g_window.top);
  // 2. A frame with negative parts is brought onto the screen.
  W3Frame f = w3frame(w);
  if (f.top < 0 || f.left < 0 || f.height < 0 || f.width < 0) {
    int32_t b = w->bordered ? 1 : 0;
    if (f.top < 0) f.top = 0;
    if (f.left < 0) f.left = 0;
    if (f.height < 0) f.height = g_window.screen.rows - f.top;
    if (f.width < 0) f.width = g_window.screen.columns - f.left;
    w->top = static_cast<int16_t>(f.top + b);
    w->left = static_cast<int16_t>(f.left + b);
    w->height = static_cast<int16_t>(f.height - 2 * b);
    w->width = static_cast<int16_t>(f.width - 2 * b);
    w3realloc_copies(w);
  }
  // 3. What lies under it. A window raised while already shown covers its own cells:
  // its old under copy no longer fits, and hiding it later redraws the screen instead.
  if (!w->shown) {
    if (w->under != nullptr) {
      w3save(w, w->under);
      w->under_saved = 1;
    }
  } else {
    w->under_saved = 0;
  }
  // 4. Its own cells: from its contents copy when they were kept, else a fresh face.
  if (w->contents != nullptr && w->contents_saved)
    w3restore(w, w->contents);
  else
    draw_frame(w);
  // 5. On top.
  w->shown = 1;
  w3chain_remove(handle);
  w3chain_top(handle);
  w3flush();
}

void w4hide(int16_t handle) {
  WindowRecord* w = w3window(handle);
  if (w == nullptr || !w->shown) return;
  save_contents(g_window.top);
  bool was_top = g_window.top == handle;
  w->shown = 0;
  w3chain_remove(handle);
  w3chain_bottom(handle);
  w = w3window(handle);
  if (was_top && w->under != nullptr && w->under_saved) {
    w3restore(w, w->under);
  } else {
    // The frame is cleared and every window still shown is put back, lowest first.
    W3Frame f = w3frame(w);
    w3fill(f.top, f.left, f.height, f.width, W4NORMAL);
    for (int16_t h = g_window.bottom; h >= 0; h = w3window(h)->prev) {
      WindowRecord* s = w3window(h);
      if (s->shown && s->contents != nullptr && s->contents_saved) w3restore(s, s->contents);
    }
  }
  w->under_saved = 0;
  WindowRecord* top = w3window(g_window.top);
  if (top != nullptr && top->shown) g_window.current = g_window.top;
  w3flush();
}
