// Writing text and numbers, clearing, scrolling and the cursors, on the screen and to
// a file.
#include <gtest/gtest.h>

#include <cstring>

#include "console.h"
#include "fault_sys.h"

namespace {

// Takes screen coordinates, not window ones: a window's row 0 is passed as its top row. One string
// per row makes a failed comparison show which row differs.
std::vector<std::string> rows_of(int top, int left, int height, int width) {
  std::vector<std::string> out;
  for (int r = top; r < top + height; r++) out.push_back(w_text(r, left, width));
  return out;
}

// Text starts at the given row and column after both are brought into the 3 x 10 window. A column
// past the width carries into rows, so row 0, column 25 becomes row 2, column 5. A row past the
// end wraps, so row 4 becomes row 1, and negative values become 0.
TEST_F(WindowTest, WriteAdvancesAndWraps) {
  struct Case {
    int16_t row, column;
    const char* text;
    int16_t n;  // -1: the whole text
    // The result is the column just after the text, so it equals cursor_col in every case here.
    // Ten letters from column 0 fill the row and give 0, with the cursor already on the next row.
    int16_t result, cursor_row, cursor_col;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, "hello", -1, 5, 0, 5, {"hello     ", "          ", "          "}},
      {0, 8, "abcdef", -1, 4, 1, 4, {"        ab", "cdef      ", "          "}},
      // Past the last row the text goes on at the first: the window never scrolls.
      {2, 5, "0123456789ABC", -1, 8, 0, 8, {"56789ABC  ", "          ", "     01234"}},
      {0, 25, "x", -1, 6, 2, 6, {"          ", "          ", "     x    "}},
      {-3, -1, "neg", -1, 3, 0, 3, {"neg       ", "          ", "          "}},
      {4, 0, "z", -1, 1, 1, 1, {"          ", "z         ", "          "}},
      {0, 0, "abcdefghij", -1, 0, 1, 0, {"abcdefghij", "          ", "          "}},
      {1, 2, "abcdef", 3, 5, 1, 5, {"          ", "  abc     ", "          "}},
      // n = 0 only moves the cursor.
      {1, 12, "abc", 0, 2, 2, 2, {"          ", "          ", "          "}},
  };
  // The pattern has to be drawn before the window is defined. It fills the cells around the
  // window, so a write that spills over an edge changes a known letter.
  w_pattern();
  // Both corners are inclusive: rows 5 to 7 and columns 10 to 19 make 3 rows of 10 cells.
  int16_t a = w4define(5, 10, 7, 19);
  w4attribute(0x1F);
  w4activate(a);
  for (const Case& c : cases) {
    // Without this the text of the case before would still stand in the rows compared below.
    w4clear(0);
    int16_t n = c.n < 0 ? static_cast<int16_t>(std::strlen(c.text)) : c.n;
    EXPECT_EQ(w4write_n(c.row, c.column, c.text, n), c.result) << c.text;
    EXPECT_EQ(w4row(), c.cursor_row) << c.text;
    EXPECT_EQ(w4col(), c.cursor_col) << c.text;
    EXPECT_EQ(rows_of(5, 10, 3, 10), c.rows) << c.text;
    EXPECT_EQ(w_attrs(5, 10, 2), "1F1F");
    EXPECT_EQ(w_text(5, 9, 1), w_pattern_text(5, 9, 1));
    EXPECT_EQ(w_text(8, 10, 10), w_pattern_text(8, 10, 10));
  }
}

TEST_F(WindowTest, WriteForms) {
  int16_t a = w4define(5, 10, 7, 19);
  w4activate(a);
  EXPECT_EQ(w4write(0, 0, "ab"), 2);
  EXPECT_EQ(w4write_next("cd"), 4);
  EXPECT_EQ(w_text(5, 10, 4), "abcd");
  EXPECT_EQ(w4write_center(1, "abcd"), 7);
  EXPECT_EQ(w_text(6, 10, 10), "   abcd   ");
  // The first ten letters fill row 2, and "kl" wraps to row 0, where it replaces the "ab" written
  // earlier.
  EXPECT_EQ(w4write_center(2, "abcdefghijkl"), 2);  // too long: from column 0, wrapping
  EXPECT_EQ(w_text(7, 10, 10), "abcdefghij");
  EXPECT_EQ(w_text(5, 10, 2), "kl");
  // The attribute given here holds for these three cells only. The fourth cell keeps 07, and
  // asking with -1 afterwards still gives the window's own 7.
  EXPECT_EQ(w4write_attr(1, 0, "hot", 3, 0x4F), 3);
  EXPECT_EQ(w_attrs(6, 10, 4), "4F4F4F07");
  EXPECT_EQ(w4attribute(-1), 7);
  EXPECT_EQ(w4write(1, 3, ""), 3);
  EXPECT_EQ(w4col(), 3);
}

// Centring drops the odd cell of the leftover width on the right.
TEST_F(WindowTest, CentredTextStartsAtHalfTheLeftover) {
  struct Case {
    const char* text;
    int16_t column;  // where it starts in a 10-column window
  } cases[] = {{"abcd", 3}, {"abc", 3}, {"abcdefghi", 0}, {"a", 4}, {"abcdefghij", 0}};
  w4activate(w4define(5, 10, 7, 19));
  for (const Case& c : cases) {
    w4clear(0);
    auto len = static_cast<int16_t>(std::strlen(c.text));
    // The modulo covers the text that fills the row: ten letters from column 0 end at column 10,
    // which is column 0 of the next row. For "abc", 7 cells are left over, so it starts at 7 / 2 =
    // 3 and ends at 6.
    EXPECT_EQ(w4write_center(0, c.text), (c.column + len) % 10) << c.text;
    EXPECT_EQ(w_text(5, 10 + c.column, len), c.text) << c.text;
    EXPECT_EQ(w_text(5, 10, c.column), std::string(static_cast<size_t>(c.column), ' ')) << c.text;
  }
}

TEST_F(WindowTest, RepeatGoesThroughPiecesOf120) {
  // 250 characters need pieces of 120, 120 and 10, so the run crosses two joins. From column 5
  // they take 75 cells of row 0, all 80 of rows 1 and 2, and 15 of row 3, hence the result 15.
  EXPECT_EQ(w4repeat(0, 5, '*', 250), 15);
  EXPECT_EQ(w_text(0, 0, 5), "     ");
  EXPECT_EQ(w_text(0, 5, 75), std::string(75, '*'));
  EXPECT_EQ(w_text(1, 0, 80), std::string(80, '*'));
  EXPECT_EQ(w_text(2, 0, 80), std::string(80, '*'));
  EXPECT_EQ(w_text(3, 0, 16), std::string(15, '*') + " ");
  EXPECT_EQ(w4row(), 3);
  EXPECT_EQ(w4col(), 15);
  // A count of 0 draws nothing but still moves the cursor to the given place.
  EXPECT_EQ(w4repeat(5, 5, '-', 0), 5);
  EXPECT_EQ(w_text(5, 5, 1), " ");
  EXPECT_EQ(w4row(), 5);
}

TEST_F(WindowTest, NumbersAsFixedWidthText) {
  struct Case {
    // One double column serves all three kinds, since a double holds every 16-bit and 32-bit
    // integer exactly.
    int kind;  // 0 int, 1 long, 2 num
    double value;
    // A negative width makes the int form fill with zeros, so 42 in -5 gives 00042, while the num
    // form still fills with blanks. A long with too many digits for its width comes out as stars.
    int16_t width, decimals;
    std::string text;
  } cases[] = {
      {0, 42, 5, 0, "   42"},
      {0, 42, -5, 0, "00042"},
      {0, -42, 4, 0, " -42"},
      {0, 7, 30, 0, std::string(17, ' ') + "7"},  // cut to 18
      {1, 123456789, 12, 0, "   123456789"},
      {1, 12345, 4, 0, "****"},
      {1, -5, -3, 0, "***"},
      {1, 9, 50, 0, std::string(39, ' ') + "9"},  // cut to 40
      {2, 123.456, 10, 2, "    123.46"},
      {2, -0.5, 5, 2, "-0.50"},
      {2, 5, -4, 0, "   5"},
  };
  for (const Case& c : cases) {
    w4clear(0);
    int16_t end;
    if (c.kind == 0)
      end = w4write_int(2, 1, static_cast<int16_t>(c.value), c.width);
    else if (c.kind == 1)
      end = w4write_long(2, 1, static_cast<int32_t>(c.value), c.width);
    else
      end = w4write_num(2, 1, c.value, c.width, c.decimals);
    EXPECT_EQ(end, 1 + static_cast<int>(c.text.size())) << c.text;
    // The extra cell must still be blank, which shows that a number cut to 18 or 40 places writes
    // nothing beyond them.
    EXPECT_EQ(w_text(2, 1, static_cast<int>(c.text.size()) + 1), c.text + " ") << c.text;
  }
}

TEST_F(WindowTest, ClearFromARowAndTheWholeScreen) {
  w_pattern();
  int16_t a = w4define(5, 10, 8, 19);
  w4attribute(0x30);
  for (int16_t r = 0; r < 4; r++) w4write(r, 0, "xxxxxxxxxx");
  // Clears from row 2 to the window's last row in the window's attribute, and leaves the cursor at
  // the start of row 2.
  w4clear(2);
  EXPECT_EQ(rows_of(5, 10, 4, 10), (std::vector<std::string>{"xxxxxxxxxx", "xxxxxxxxxx", "          ", "          "}));
  EXPECT_EQ(w_attrs(7, 10, 10), "30303030303030303030");
  EXPECT_EQ(w_text(7, 9, 1), w_pattern_text(7, 9, 1));
  EXPECT_EQ(w_text(7, 20, 1), w_pattern_text(7, 20, 1));
  EXPECT_EQ(w4row(), 2);
  EXPECT_EQ(w4col(), 0);
  w4goto(3, 3);
  // With -1 the clearing goes beyond the window: the pattern around it goes too, and the cells get
  // attribute 7 instead of the window's 0x30.
  w4clear(-1);
  for (int r = 0; r < 25; r++) {
    EXPECT_EQ(w_text(r, 0, 80), std::string(80, ' '));
    EXPECT_EQ(w_attr(r, 79), 7);
  }
  EXPECT_EQ(w4row(), 0);
  EXPECT_EQ(w4col(), 0);
  (void)a;
}

// A positive count moves the text up, a negative one down, and the rows set free are blank in the
// window's attribute. With -2, row0 and row1 land on rows 2 and 3. A count of the height or more,
// either way, empties the window.
TEST_F(WindowTest, ScrollUpDownAndPastTheHeight) {
  struct Case {
    int16_t n;
    std::vector<std::string> rows;
  } cases[] = {
      {0, {"row0", "row1", "row2", "row3"}}, {1, {"row1", "row2", "row3", "    "}},
      {3, {"row3", "    ", "    ", "    "}}, {-2, {"    ", "    ", "row0", "row1"}},
      {4, {"    ", "    ", "    ", "    "}}, {-9, {"    ", "    ", "    ", "    "}},
  };
  for (const Case& c : cases) {
    w_pattern();
    int16_t a = w4define(10, 20, 13, 23);
    w4attribute(0x5A);
    for (int16_t r = 0; r < 4; r++) w4write(r, 0, ("row" + std::to_string(r)).c_str());
    w4goto(1, 1);
    w4scroll(c.n);
    EXPECT_EQ(rows_of(10, 20, 4, 4), c.rows) << c.n;
    for (int r = 10; r < 14; r++) EXPECT_EQ(w_attrs(r, 20, 4), "5A5A5A5A") << c.n;
    EXPECT_EQ(w_text(9, 20, 4), w_pattern_text(9, 20, 4));
    EXPECT_EQ(w_text(14, 20, 4), w_pattern_text(14, 20, 4));
    EXPECT_EQ(w_text(10, 19, 1), w_pattern_text(10, 19, 1));
    EXPECT_EQ(w_text(10, 24, 1), w_pattern_text(10, 24, 1));
    EXPECT_EQ(w4row(), 1);  // the cursor stays
    w4close(a);
  }
}

TEST_F(WindowTest, HardwareCursorAndItsShape) {
  w4define(5, 10, 7, 19);
  w4cursor(1, 2);
  EXPECT_EQ(g_window.screen.cursor_row, 6);
  EXPECT_EQ(g_window.screen.cursor_col, 12);
  // The row is the window's top plus 24, here 5 + 24 = 29, below the 25-row screen. The column
  // given is ignored in favour of the window's left edge, 10.
  w4cursor(-1, 3);  // parked on the window's row 24
  EXPECT_EQ(g_window.screen.cursor_row, 29);
  EXPECT_EQ(g_window.screen.cursor_col, 10);
  w4cursor_size(6, 7);
  EXPECT_EQ(g_window.screen.cursor_start, 6);
  EXPECT_EQ(g_window.screen.cursor_end, 7);
  console.mode = 7;
  w4define(0, 0, 1, 1);  // the display is read again
  EXPECT_EQ(g_window.screen.segment, 0xB000);
  w4cursor_size(6, 7);
  EXPECT_EQ(g_window.screen.cursor_start, 10);
  EXPECT_EQ(g_window.screen.cursor_end, 12);
}

TEST_F(WindowTest, DegenerateWindowsTakeNoText) {
  w4define(3, 3, 3, 3);
  w4border(W4DOUBLE, 7);  // a 1 x 1 frame has no usable cells
  EXPECT_EQ(w4write(0, 0, "x"), -1);
  EXPECT_EQ(w_text(3, 3, 1), " ");
}

// A file-output window: its text goes to the file, with cursor movements turned into
// line ends, blanks and form feeds.
class FileWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    file = u4open("PRINT.TXT", 2);
    ASSERT_GE(file, 0);
    w4define(5, 10, 7, 19);
    w4output(file);
    // Taken after the window is set up, so TearDown compares only what the test's own writes could
    // have changed.
    screen = g_window.screen.cells;
  }
  void TearDown() override {
    EXPECT_EQ(g_window.screen.cells, screen);  // the screen is never touched
    u4close(file);
  }
  int16_t file = -1;
  std::array<uint8_t, W4SCREEN_BYTES> screen;
};

TEST_F(FileWindowTest, MovesBecomeLineEndsBlanksAndFormFeeds) {
  EXPECT_EQ(w4write(0, 0, "abc"), 3);
  EXPECT_EQ(w4write(0, 5, "de"), 7);
  EXPECT_EQ(w4write(2, 0, "fgh"), 3);
  EXPECT_EQ(w4write(2, 1, "X"), 2);        // before the place reached: a new page
  // From row 2, column 2 this takes one line end and 8 blanks. "01" then fills the 10-column row,
  // and the other five characters follow on row 4.
  EXPECT_EQ(w4write(3, 8, "0123456"), 5);  // runs on to the next row
  EXPECT_EQ(w4row(), 4);
  EXPECT_EQ(w4col(), 5);
  w4goto(4, 5);  // where the file is: nothing
  w4goto(6, 2);
  EXPECT_EQ(read_file("PRINT.TXT"),
            "abc  de\r\n\r\nfgh"
            "\f\r\n\r\n X\r\n        01\r\n23456"
            "\r\n\r\n  ");
  EXPECT_EQ(w4row(), 6);
  EXPECT_EQ(w4col(), 2);
  w4clear(0);  // back to the top: a new page
  EXPECT_EQ(w4row(), 0);
  EXPECT_EQ(read_file("PRINT.TXT").back(), '\f');
}

TEST_F(FileWindowTest, AFullRowEndsItsLine) {
  EXPECT_EQ(w4write(0, 0, "0123456789"), 0);
  EXPECT_EQ(w4row(), 1);
  EXPECT_EQ(w4write_next("x"), 1);
  // Row 9 lies outside the 3-row window but is kept as it is, so 8 line ends lead there from row
  // 1.
  EXPECT_EQ(w4write(9, 0, "far"), 3);  // file rows do not wrap
  EXPECT_EQ(read_file("PRINT.TXT"), "0123456789\r\nx\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nfar");
}

TEST_F(FileWindowTest, BlanksGoInPiecesOf80) {
  FaultSys faults;
  // The fault table needs the fake display and keyboard put into it, since calls now go through
  // that table and not the console's own.
  FakeConsole::attach(faults.table);
  // Widened so that column 170 lies on row 0. The move there is then blanks alone, 80 + 80 + 10,
  // followed by one write for the letter.
  w4width(300);
  w4write(0, 170, "z");
  std::vector<int64_t> lengths;
  for (const auto& e : faults.entries(FaultSys::Op::write)) lengths.push_back(e.length);
  EXPECT_EQ(lengths, (std::vector<int64_t>{80, 80, 10, 1}));
  EXPECT_EQ(read_file("PRINT.TXT"), std::string(170, ' ') + "z");
}

TEST_F(FileWindowTest, AFailedWriteIsReported) {
  FaultSys faults;
  FakeConsole::attach(faults.table);
  // The very first write fails, so the caller gets -1 and exactly one report, number 160, is made.
  faults.fail_nth(FaultSys::Op::write, 1);
  EXPECT_EQ(w4write(0, 0, "abc"), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{160}));
}

}  // namespace

namespace {

// Text that runs on past row 32767 of a file-output window: the file's own position
// must keep counting, never turn negative and start the line ends over for ever.
TEST_F(FileWindowTest, TextRunningPastRow32767EndsItsLines) {
  // With one column each character fills a row, so "ab" has to step past 32767, the largest 16-bit
  // row number, between its two letters.
  w4width(1);
  EXPECT_EQ(w4write(32767, 0, "ab"), 0);
  std::string expected;
  for (int i = 0; i < 32767; i++) expected += "\r\n";
  // No line end follows the "b", although it fills its row and the write returns column 0.
  expected += "a\r\nb";
  EXPECT_EQ(read_file("PRINT.TXT"), expected);
}

}  // namespace
