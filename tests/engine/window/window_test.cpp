// Window set-up, the display chain, selection, closing and the settings of a window.
#include <gtest/gtest.h>

#include "console.h"
#include "fault_sys.h"

namespace {

// Follows the next links from g_window.top until a negative handle ends the chain, so the result
// runs from the front window to the back one and is empty when there is no window.
std::vector<int16_t> chain() {
  std::vector<int16_t> out;
  for (int16_t h = g_window.top; h >= 0; h = h4rec<WindowRecord>(g_window.pool, h)->next) out.push_back(h);
  return out;
}
// The pool is read afresh on each call. Growing it may change g_window.pool, so after a define
// look the record up again by its handle instead of keeping the pointer.
WindowRecord* rec_of(int16_t h) { return h4rec<WindowRecord>(g_window.pool, h); }

TEST_F(EngineTest, InitCreatesPoolAndBaseWindowAndDrawsNothing) {
  FakeConsole console;
  ASSERT_EQ(w4init(5, 0, 0), 0);
  EXPECT_EQ(h4count(g_window.pool), 5);
  EXPECT_EQ(h4step(g_window.pool), 5);
  EXPECT_EQ(g_window.items_a, nullptr);
  EXPECT_EQ(g_window.items_b, nullptr);
  ASSERT_EQ(g_window.base, 0);
  EXPECT_EQ(g_window.current, 0);
  WindowRecord* b = rec_of(0);
  EXPECT_EQ(b->top, 0);
  EXPECT_EQ(b->left, 0);
  EXPECT_EQ(b->height, 25);
  EXPECT_EQ(b->width, 80);
  EXPECT_EQ(b->shown, 0);
  EXPECT_EQ(b->output, -1);
  EXPECT_EQ(b->attr, 7);
  EXPECT_EQ(g_window.screen.mode, 3);
  EXPECT_EQ(g_window.screen.segment, 0xB800);
  EXPECT_EQ(console.screen_out, "");
  EXPECT_TRUE(rec.reports.empty());
  // Once: a second call keeps the pool and the base window.
  uint8_t* pool = g_window.pool;
  ASSERT_EQ(w4init(9, 3, 4), 0);
  EXPECT_EQ(g_window.pool, pool);
  EXPECT_EQ(h4count(g_window.pool), 5);
  // Each pool is created on its own. The first call asked for 0 items and left both item pools
  // null, so this call can still add them although the window pool is kept.
  EXPECT_EQ(h4count(g_window.items_a), 3);
  EXPECT_EQ(h4step(g_window.items_a), 10);
  EXPECT_EQ(h4count(g_window.items_b), 4);
  EXPECT_EQ(h4step(g_window.items_b), 15);
}

TEST_F(EngineTest, InitOnMonochromeAndFortyColumnDisplays) {
  FakeConsole console;
  console.mode = 7;
  console.columns = 40;
  ASSERT_EQ(w4init(0, 0, 0), 0);
  // Asking for 0 windows still makes one record, because the base window needs it.
  EXPECT_EQ(h4count(g_window.pool), 1);
  EXPECT_EQ(g_window.screen.segment, 0xB000);
  EXPECT_EQ(g_window.screen.columns, 40);
  EXPECT_EQ(rec_of(g_window.base)->width, 40);
  // Text lands in the 40-column layout: row 1 starts 40 cells in.
  w4write(1, 38, "abcd");
  // The window is 40 columns wide, so "ab" fills columns 38 and 39 of row 1 and "cd" wraps to
  // column 0 of row 2.
  EXPECT_EQ(w_text(1, 38, 2), "ab");
  EXPECT_EQ(w_text(2, 0, 2), "cd");
}

TEST_F(EngineTest, DefineBeforeInitFails) {
  FakeConsole console;
  // With no pool there is nothing to act on: calls with a result answer -1 and the others return
  // quietly, even for handle 0, which the base window takes after w4init.
  EXPECT_EQ(w4define(0, 0, 5, 5), -1);
  EXPECT_EQ(w4select(-1), -1);
  EXPECT_EQ(w4write(0, 0, "x"), -1);
  EXPECT_EQ(w4row(), -1);
  w4activate(0);
  w4hide(0);
  w4close(0);
  EXPECT_EQ(console.screen_out, "");
}

TEST_F(WindowTest, DefineGeometryAndDefaults) {
  struct Case {
    int16_t top, left, bottom, right;
    // Both ends count: rows 2 to 5 give 5 - 2 + 1 = 4 and columns 3 to 10 give 8. When the second
    // corner lies before the first, the size runs to the screen edge: 24 - 20 + 1 = 5 rows, 79 -
    // 70 + 1 = 10 columns.
    int16_t height, width;
  } cases[] = {
      {2, 3, 5, 10, 4, 8},
      {20, 3, 10, 10, 5, 8},  // bottom above top: to row 24
      {2, 70, 5, 10, 4, 10},  // right left of left: to the last column
      {7, 7, 7, 7, 1, 1},
  };
  for (const Case& c : cases) {
    int16_t h = w4define(c.top, c.left, c.bottom, c.right);
    ASSERT_GE(h, 0);
    EXPECT_EQ(g_window.current, h);
    // A new window joins the chain at the bottom and stays unshown; w4activate is what brings it
    // to the top.
    EXPECT_EQ(g_window.bottom, h);
    WindowRecord* w = rec_of(h);
    EXPECT_EQ(w->top, c.top);
    EXPECT_EQ(w->left, c.left);
    EXPECT_EQ(w->height, c.height);
    EXPECT_EQ(w->width, c.width);
    EXPECT_EQ(w->shown, 0);
    EXPECT_EQ(w->output, -1);
    EXPECT_EQ(w->attr, 7);
    EXPECT_EQ(w4row(), 0);
    EXPECT_EQ(w4col(), 0);
    // Each cell takes two bytes, so the 4 by 8 window needs 64. The size is kept up to date even
    // while the window has no copies.
    EXPECT_EQ(w->save_size, c.height * c.width * 2);
    w4close(h);
  }
}

TEST_F(WindowTest, PoolGrowsByFiveAndHandlesStay) {
  std::vector<int16_t> handles;
  // The base window holds handle 0, so six more windows need seven records and the pool must grow
  // while earlier windows are in use.
  for (int i = 0; i < 6; i++) handles.push_back(w4define(static_cast<int16_t>(i), 0, static_cast<int16_t>(i), 9));
  EXPECT_EQ(handles, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(h4count(g_window.pool), 10);
  for (int i = 0; i < 6; i++) EXPECT_EQ(rec_of(handles[i])->top, i);
  EXPECT_EQ(chain(), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(WindowTest, SelectReturnsPreviousAndIgnoresBadHandles) {
  int16_t a = w4define(1, 1, 3, 3);
  EXPECT_EQ(w4select(-1), a);
  EXPECT_EQ(w4select(0), a);
  EXPECT_EQ(w4select(-1), 0);
  // Handle 4 lies inside the pool but is not in use, and 100 lies outside it. Both leave the
  // selection alone and return the current window, just as -1 does.
  EXPECT_EQ(w4select(4), 0);  // a free record
  EXPECT_EQ(w4select(100), 0);
  EXPECT_EQ(w4select(-1), 0);
}

TEST_F(WindowTest, CloseHandsOnTopBottomAndCurrent) {
  int16_t a = w4define(1, 1, 3, 3), b = w4define(2, 2, 4, 4), c = w4define(3, 3, 5, 5);
  w4activate(a);
  w4activate(b);
  w4activate(c);
  // Each activation moves its window to the front, so the last one activated leads and the base
  // window, never activated here, ends up last.
  EXPECT_EQ(chain(), (std::vector<int16_t>{c, b, a, 0}));
  w4select(c);
  w4close(c);  // top and current
  EXPECT_EQ(g_window.top, b);
  EXPECT_EQ(g_window.current, b);
  w4select(a);
  w4close(0);  // bottom; current stays
  EXPECT_EQ(g_window.bottom, a);
  EXPECT_EQ(g_window.base, -1);
  EXPECT_EQ(g_window.current, a);
  // There is no window below a to take over, so current falls to the top of the chain, while the
  // bottom moves up to b.
  w4close(a);  // bottom and current: current goes to the top
  EXPECT_EQ(chain(), (std::vector<int16_t>{b}));
  EXPECT_EQ(g_window.current, b);
  w4close(b);
  EXPECT_EQ(g_window.top, -1);
  EXPECT_EQ(g_window.bottom, -1);
  EXPECT_EQ(g_window.current, -1);
  // The freed records come back, the last freed first.
  EXPECT_EQ(w4define(0, 0, 1, 1), b);
  w4close(b);
  w4close(b);  // a second close does nothing
  EXPECT_TRUE(rec.reports.empty());
}

// Closing frees the record but restores no cells. A caller that wants the old screen back has to
// call w4hide before w4close.
TEST_F(WindowTest, CloseDoesNotTakeAShownWindowOffTheScreen) {
  int16_t a = w4define(5, 5, 6, 9);
  w4activate(a);
  w4write(0, 0, "hello");
  w4close(a);
  EXPECT_EQ(w_text(5, 5, 5), "hello");
}

TEST_F(WindowTest, CloseReleasesItemChains) {
  ASSERT_EQ(w4init(0, 4, 4), 0);
  int16_t a = w4define(1, 1, 3, 3);
  int16_t i1 = h4alloc(&g_window.items_a, -1);
  // i2 is linked to i1 and the window holds only i2, so w4close has to follow the link to free
  // both.
  int16_t i2 = h4alloc(&g_window.items_a, i1);
  int16_t j1 = h4alloc(&g_window.items_b, -1);
  rec_of(a)->items_a = i2;
  rec_of(a)->items_b = j1;
  int16_t k = h4alloc(&g_window.items_a, -1);  // another chain stays
  w4close(a);
  // Both records of the chain are free again: the next two allocations give them back.
  int16_t x = h4alloc(&g_window.items_a, -1), y = h4alloc(&g_window.items_a, -1);
  // Comparing the smaller and the larger handle leaves open in which order the freed records come
  // back.
  EXPECT_EQ(std::min(x, y), std::min(i1, i2));
  EXPECT_EQ(std::max(x, y), std::max(i1, i2));
  EXPECT_EQ(h4alloc(&g_window.items_b, -1), j1);
  EXPECT_NE(h4alloc(&g_window.items_a, -1), k);
}

TEST_F(WindowTest, BorderShrinksUsableAreaAndKeepsOuterFrame) {
  // The outer frame is 6 rows by 20 columns. A border takes one cell on each side, which leaves 4
  // by 18 starting at row 3, column 11.
  int16_t a = w4define(2, 10, 7, 29);
  w4border(W4DOUBLE, 0x1F);
  WindowRecord* w = rec_of(a);
  EXPECT_EQ(w->top, 3);
  EXPECT_EQ(w->left, 11);
  EXPECT_EQ(w->height, 4);
  EXPECT_EQ(w->width, 18);
  // Zero or a negative size only reads the current value.
  EXPECT_EQ(w4width(-1), 18);
  EXPECT_EQ(w4height(0), 4);
  w4border(W4SINGLE, 0x1F);  // a second border does not shrink again
  EXPECT_EQ(w->width, 18);
  w4activate(a);
  EXPECT_EQ(w_text(2, 10, 20), "\xDA" + std::string(18, '\xC4') + "\xBF");
  EXPECT_EQ(w_text(7, 10, 20), "\xC0" + std::string(18, '\xC4') + "\xD9");
  for (int r = 3; r <= 6; r++) {
    EXPECT_EQ(w_text(r, 10, 20), "\xB3" + std::string(18, ' ') + "\xB3") << r;
    EXPECT_EQ(w_attr(r, 10), 0x1F);
    EXPECT_EQ(w_attr(r, 11), 7);
  }
  // Row 0, column 0 of the usable area is inside the border.
  w4write(0, 0, "x");
  EXPECT_EQ(w_text(3, 11, 1), "x");
  // Removing the border gives its cells back to the usable area, so the window returns to row 2
  // and 20 columns.
  w4border(nullptr, 0);
  EXPECT_EQ(w->top, 2);
  EXPECT_EQ(w->width, 20);
}

TEST_F(WindowTest, TitleDrawnOnTheFrame) {
  struct Case {
    // Row and column count from the corner of the outer frame, not of the usable area, and a
    // negative column centres the text: (16 - 5) / 2 gives 5 for "Title". At column 10 only 16 -
    // 10 = 6 cells remain, so "toolong" loses its last letter.
    int16_t row, column;
    const char* text;
    int frame_row, frame_col;
    std::string expect;
  };
  const std::string top = "\xC9", line = "\xCD", side = "\xBA", corner = "\xBB";
  auto lines = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += line;
    return s;
  };
  const Case cases[] = {
      {0, -1, "Title", 0, 0, top + lines(4) + "Title" + lines(5) + corner},  // 16 wide: centred at 5
      {0, 2, "ab", 0, 0, top + lines(1) + "ab" + lines(11) + corner},
      {1, 1, "in", 1, 0, side + "in" + std::string(12, ' ') + side},
      {0, 10, "toolong", 0, 0, top + lines(9) + "toolon"},  // cut at the frame
  };
  for (const Case& c : cases) {
    int16_t a = w4define(4, 4, 7, 19);
    w4border(W4DOUBLE, 7);
    ASSERT_EQ(w4title(c.row, c.column, c.text, 0x4F), 0);
    w4activate(a);
    EXPECT_EQ(w_text(4 + c.frame_row, 4, 16), c.expect) << c.text;
    EXPECT_EQ(w_attr(4 + c.row, 4 + (c.column < 0 ? 5 : c.column)), 0x4F) << c.text;
    // Hiding first takes the window off the screen before the next case draws in the same place.
    w4hide(a);
    w4close(a);
  }
}

TEST_F(WindowTest, TitleIsCopied) {
  int16_t a = w4define(0, 0, 2, 9);
  char text[] = "abc";
  w4title(0, 0, text, 7);
  // The buffer changes between setting and drawing the title, so a window that kept only the
  // pointer would show "Xbc".
  text[0] = 'X';
  w4activate(a);
  EXPECT_EQ(w_text(0, 0, 3), "abc");
}

TEST_F(WindowTest, AttributeAndOutputReadAndSet) {
  w4define(0, 0, 2, 9);
  EXPECT_EQ(w4attribute(-1), 7);
  EXPECT_EQ(w4attribute(0x70), 0x70);
  // Any negative attribute only reads. The call answers with the value now in force, so setting
  // 0x70 returns 0x70.
  EXPECT_EQ(w4attribute(-5), 0x70);
  EXPECT_EQ(w4output(-2), -1);
  // Unlike w4attribute, this returns the value from before the call. -1 is itself a setting here,
  // so only values below -1 merely read.
  EXPECT_EQ(w4output(5), -1);
  EXPECT_EQ(w4output(-7), 5);
  EXPECT_EQ(w4output(-1), 5);
  EXPECT_EQ(w4output(-2), -1);
}

TEST_F(WindowTest, WidthAndHeightReallocateExistingCopies) {
  int16_t a = w4define(0, 0, 3, 9);
  EXPECT_EQ(w4copies(1, 0), 0);
  WindowRecord* w = rec_of(a);
  ASSERT_NE(w->contents, nullptr);
  EXPECT_EQ(w->under, nullptr);
  EXPECT_EQ(w4width(20), 20);
  EXPECT_EQ(w4height(5), 5);
  EXPECT_EQ(w4width(20), 20);
  // 20 columns by 5 rows by 2 bytes is 200. Only the copy that was asked for is allocated again;
  // under stays null.
  EXPECT_EQ(w->save_size, 200);
  EXPECT_NE(w->contents, nullptr);
  EXPECT_EQ(w->under, nullptr);
  EXPECT_EQ(w4width(0), 20);
  EXPECT_EQ(w4height(-3), 5);
}

TEST_F(WindowTest, CopyThatCannotBeAllocatedIsReportedAndTheWindowWorks) {
  FaultSys faults;
  FakeConsole::attach(faults.table);
  w_pattern();
  int16_t a = w4define(5, 5, 6, 9);
  // Makes the very next allocation fail. The contents copy is requested before the under copy, so
  // the first is missing and the second is still made.
  faults.fail_nth(FaultSys::Op::alloc, faults.calls(FaultSys::Op::alloc) + 1);
  EXPECT_EQ(w4copies(1, 1), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{900}));
  WindowRecord* w = rec_of(a);
  EXPECT_EQ(w->contents, nullptr);
  EXPECT_NE(w->under, nullptr);
  w4activate(a);
  w4write(0, 0, "hi");
  w4hide(a);
  // The under copy alone is enough for w4hide to put the old screen back.
  EXPECT_EQ(w_text(5, 5, 5), w_pattern_text(5, 5, 5));
  // Without a contents copy the window comes back with a fresh face.
  w4activate(a);
  EXPECT_EQ(w_text(5, 5, 5), "     ");
  // A title that cannot be copied: 900, no title.
  rec.clear();
  faults.fail_nth(FaultSys::Op::alloc, faults.calls(FaultSys::Op::alloc) + 1);
  EXPECT_EQ(w4title(0, 0, "T", 7), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{900}));
  EXPECT_EQ(rec_of(a)->title, nullptr);
}

// The largest usable area with a border has an outer frame of 32769 x 32769 cells:
// far beyond one heap block, so its copies are refused with 900 and it works
// without them.
TEST_F(WindowTest, LargestBorderedWindowGetsNoCopies) {
  int16_t a = w4define(0, 0, 9, 9);
  w4border(W4DOUBLE, 7);
  EXPECT_EQ(w4copies(1, 1), 0);
  // The border adds two rows, so the outer height is 32769, which no longer fits an int16_t; sizes
  // have to be worked out in a wider type.
  EXPECT_EQ(w4height(32767), 32767);
  EXPECT_EQ(w4width(32767), 32767);
  EXPECT_EQ(rec_of(a)->contents, nullptr);
  EXPECT_EQ(rec_of(a)->under, nullptr);
  // Drops whatever the two resizes reported, so that the next check counts just the two refusals
  // of w4copies, one for each copy.
  rec.clear();
  EXPECT_EQ(w4copies(1, 1), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{900, 900}));
  w4activate(a);
  EXPECT_EQ(w_text(0, 0, 2), "\xC9\xCD");
}

TEST_F(WindowTest, OperationsOnNoWindowDoNothing) {
  w4close(0);  // no current window from here on
  // Compares the raw screen cells before and after, so a changed attribute counts as well as a
  // changed character.
  std::string before(reinterpret_cast<const char*>(g_window.screen.cells.data()), W4SCREEN_BYTES);
  w4border(W4DOUBLE, 7);
  EXPECT_EQ(w4title(0, 0, "x", 7), -1);
  EXPECT_EQ(w4attribute(3), -1);
  EXPECT_EQ(w4output(3), -1);
  EXPECT_EQ(w4width(3), -1);
  EXPECT_EQ(w4height(3), -1);
  EXPECT_EQ(w4copies(1, 1), -1);
  w4clear(0);
  w4clear(-1);
  w4scroll(1);
  w4cursor(1, 1);
  w4goto(1, 1);
  EXPECT_EQ(w4write(0, 0, "x"), -1);
  EXPECT_EQ(w4write_next("x"), -1);
  EXPECT_EQ(w4write_center(0, "x"), -1);
  EXPECT_EQ(w4write_attr(0, 0, "x", 1, 7), -1);
  EXPECT_EQ(w4repeat(0, 0, 'x', 3), -1);
  w4activate(-1);
  w4hide(-1);
  w4close(-1);
  std::string after(reinterpret_cast<const char*>(g_window.screen.cells.data()), W4SCREEN_BYTES);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(WindowTest, ResetFreesEverything) {
  ASSERT_EQ(w4init(0, 2, 2), 0);
  w4define(0, 0, 3, 3);
  w4title(0, 0, "t", 7);
  w4copies(1, 1);
  // The window has a title and both copies and the item pools exist, so the reset meets each of
  // these allocations at once.
  w3reset();
  EXPECT_EQ(g_window.pool, nullptr);
  EXPECT_EQ(g_window.items_a, nullptr);
  EXPECT_EQ(g_window.current, -1);
  EXPECT_EQ(g_window.base, -1);
  EXPECT_EQ(w_text(0, 0, 3), "   ");
  EXPECT_EQ(w4init(5, 0, 0), 0);  // and the manager starts again
  EXPECT_EQ(g_window.base, 0);
}

}  // namespace
