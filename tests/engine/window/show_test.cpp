// Showing and hiding overlapping windows: what lay under a window comes back when it
// goes, and a window's own cells come back when it is shown again.
#include <gtest/gtest.h>

#include "console.h"

namespace {

using Cells = std::array<uint8_t, W4SCREEN_BYTES>;
WindowRecord* rec_of(int16_t h) { return h4rec<WindowRecord>(g_window.pool, h); }

// Rows of text a window region holds, for readable failures.
std::vector<std::string> region(int top, int left, int height, int width) {
  std::vector<std::string> out;
  for (int r = top; r < top + height; r++) out.push_back(w_text(r, left, width));
  return out;
}

// A bordered window with both copies and one line of text written into it.
int16_t make(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* text, int32_t attr) {
  int16_t h = w4define(top, left, bottom, right);
  w4border(W4SINGLE, attr);
  w4attribute(attr);
  EXPECT_EQ(w4copies(1, 1), 0);
  w4activate(h);
  w4write(0, 0, text);
  return h;
}

TEST_F(WindowTest, StackedWindowsRestoreWhatLayUnderThem) {
  w_pattern();
  Cells start = g_window.screen.cells;
  int16_t a = make(2, 2, 8, 30, "window A", 0x1F);
  EXPECT_EQ(w_text(3, 3, 8), "window A");
  EXPECT_EQ(w_attrs(3, 2, 2), "1F1F");
  EXPECT_EQ(w_text(2, 2, 3), "\xDA\xC4\xC4");
  EXPECT_EQ(w_text(2, 31, 2), w_pattern_text(2, 31, 2));  // outside A untouched
  Cells with_a = g_window.screen.cells;
  int16_t b = make(5, 10, 12, 40, "window B", 0x4E);
  EXPECT_EQ(g_window.top, b);
  EXPECT_EQ(w_text(6, 11, 8), "window B");
  EXPECT_EQ(w_text(4, 30, 1), "\xB3");  // A's right side above B
  EXPECT_EQ(w_text(5, 10, 1), "\xDA");  // B's corner inside A
  EXPECT_EQ(w_text(5, 30, 1), "\xC4");  // B's top line over A's side
  w4hide(b);
  EXPECT_EQ(g_window.screen.cells, with_a);
  EXPECT_EQ(g_window.top, a);
  EXPECT_EQ(g_window.current, a);
  EXPECT_EQ(g_window.bottom, b);
  w4hide(a);
  EXPECT_EQ(g_window.screen.cells, start);
  EXPECT_EQ(g_window.current, a);  // nothing shown: the current window stays
  // Shown again, each window comes back as it was left.
  w4activate(a);
  EXPECT_EQ(g_window.screen.cells, with_a);
  w4activate(b);
  EXPECT_EQ(w_text(6, 11, 8), "window B");
  w4hide(b);
  w4hide(a);
  EXPECT_EQ(g_window.screen.cells, start);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(WindowTest, RaisingACoveredWindowBringsBackItsCells) {
  w_pattern();
  int16_t a = make(2, 2, 8, 30, "AAAAAAAAAAAAAAAAAAAAAAAAAAA", 0x1F);
  int16_t b = make(5, 10, 12, 40, "BBBB", 0x4E);
  std::vector<std::string> b_face = region(5, 10, 8, 31);
  EXPECT_EQ(w_text(3, 3, 27), std::string(27, 'A'));
  w4activate(a);
  EXPECT_EQ(g_window.top, a);
  // A's cells are whole again, B shows where A does not cover it.
  for (int r = 3; r <= 7; r++) EXPECT_EQ(w_attrs(r, 3, 1), "1F");
  EXPECT_EQ(w_text(8, 2, 3), "\xC0\xC4\xC4");
  EXPECT_EQ(w_text(9, 10, 31), b_face[4]);
  EXPECT_EQ(w_text(5, 31, 10), b_face[0].substr(21));
  // A was raised over B, so its old under copy no longer fits: hiding A clears its
  // frame and redraws B from B's own copy; the base window keeps no copy.
  w4hide(a);
  EXPECT_EQ(region(5, 10, 8, 31), b_face);
  EXPECT_EQ(w_text(2, 2, 29), std::string(29, ' '));
  EXPECT_EQ(w_attrs(2, 2, 1), "07");
  EXPECT_EQ(w_text(4, 2, 8), std::string(8, ' '));
  EXPECT_EQ(w_text(13, 2, 5), w_pattern_text(13, 2, 5));  // outside both
  EXPECT_EQ(g_window.top, b);
  EXPECT_EQ(g_window.current, b);
}

TEST_F(WindowTest, HidingALowerWindowRedrawsTheOnesStillShown) {
  int16_t a = make(2, 2, 8, 30, "lower", 0x1F);
  int16_t b = make(5, 10, 12, 40, "upper", 0x4E);
  std::vector<std::string> b_face = region(5, 10, 8, 31);
  w4select(a);
  w4hide(a);
  EXPECT_EQ(region(5, 10, 8, 31), b_face);
  EXPECT_EQ(w_text(3, 3, 5), "     ");
  EXPECT_EQ(g_window.current, b);
  EXPECT_EQ(g_window.bottom, a);
  EXPECT_EQ(rec_of(a)->shown, 0);
  // A comes back with its own cells, on top.
  w4activate(a);
  EXPECT_EQ(w_text(3, 3, 5), "lower");
  EXPECT_EQ(w_text(5, 2, 29).substr(0, 1), "\xB3");
  EXPECT_EQ(g_window.top, a);
}

TEST_F(WindowTest, ActivateOfTheTopWindowOrAFileWindowDoesNothing) {
  int16_t a = w4define(1, 1, 3, 20);
  w4activate(a);
  w4write(0, 0, "kept");
  w4activate(a);
  EXPECT_EQ(w_text(1, 1, 4), "kept");
  int16_t f = w4define(10, 10, 12, 20);
  w4output(3);
  w4activate(f);
  EXPECT_EQ(rec_of(f)->shown, 0);
  EXPECT_EQ(g_window.top, a);
  w4hide(f);  // not shown: nothing
  EXPECT_EQ(g_window.top, a);
}

TEST_F(WindowTest, FreshWindowIsClearedWithItsAttribute) {
  w_pattern();
  int16_t a = w4define(3, 4, 4, 8);
  w4attribute(0x2A);
  w4activate(a);
  for (int r = 3; r <= 4; r++) {
    EXPECT_EQ(w_text(r, 4, 5), "     ");
    EXPECT_EQ(w_attrs(r, 4, 5), "2A2A2A2A2A");
  }
  EXPECT_EQ(w_text(3, 3, 1), w_pattern_text(3, 3, 1));
  EXPECT_EQ(w_text(3, 9, 1), w_pattern_text(3, 9, 1));
  // No copies: hiding clears the frame.
  w4hide(a);
  EXPECT_EQ(w_attrs(3, 4, 5), "0707070707");
}

TEST_F(WindowTest, NegativeGeometryIsBroughtOntoTheScreen) {
  int16_t a = w4define(-2, -3, 4, 9);
  ASSERT_EQ(w4copies(1, 1), 0);
  EXPECT_EQ(rec_of(a)->height, 7);
  EXPECT_EQ(rec_of(a)->width, 13);
  w4activate(a);
  WindowRecord* w = rec_of(a);
  EXPECT_EQ(w->top, 0);
  EXPECT_EQ(w->left, 0);
  EXPECT_EQ(w->height, 7);
  EXPECT_EQ(w->width, 13);
  EXPECT_EQ(w->save_size, 7 * 13 * 2);
  w4write(0, 0, "corner");
  EXPECT_EQ(w_text(0, 0, 6), "corner");
}

TEST_F(WindowTest, WindowPastTheScreenEndIsClipped) {
  int16_t a = w4define(23, 70, 30, 79);  // eight rows, six of them below the screen
  ASSERT_EQ(w4copies(1, 1), 0);
  w4attribute(0x70);
  w4activate(a);
  EXPECT_EQ(w_attrs(24, 70, 10), "70707070707070707070");
  w4write(1, 0, "end");
  EXPECT_EQ(w_text(24, 70, 3), "end");
  w4write(3, 0, "gone");  // below the screen: dropped
  w4hide(a);
  EXPECT_EQ(w_attrs(24, 70, 1), "07");
}

}  // namespace
