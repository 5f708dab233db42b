// The terminal back end: what the screen buffer sends to the terminal.
#include <gtest/gtest.h>

#include "console.h"

namespace {

TEST_F(WindowTest, FirstDrawingClearsAndPaintsTheWholeScreen) {
  EXPECT_EQ(console.screen_out, "");
  w4write(0, 0, "A");
  std::string expect = "\x1b[0m\x1b[H\x1b[2J\x1b[1;1H\x1b[0;37;40mA" + std::string(79, ' ');
  for (int r = 2; r <= 25; r++) expect += "\x1b[" + std::to_string(r) + ";1H" + std::string(80, ' ');
  expect += "\x1b[0m\x1b[1;1H\x1b[?25h\x1b[4 q";
  EXPECT_EQ(console.screen_out, expect);
}

TEST_F(WindowTest, LaterDrawingSendsOnlyChangedCells) {
  w4write(0, 0, " ");
  console.screen_out.clear();
  w4attribute(0x1F);
  w4write(3, 4, "hi");
  EXPECT_EQ(console.screen_out, "\x1b[4;5H\x1b[0;97;44mhi\x1b[0m\x1b[1;1H");
  console.screen_out.clear();
  w4write(3, 4, "hi");  // the same cells again: nothing to send
  EXPECT_EQ(console.screen_out, "");
  w4cursor(-1, -1);  // parked on the base window's row 24: still on the screen
  EXPECT_EQ(console.screen_out, "\x1b[25;1H");
  console.screen_out.clear();
  w4define(5, 5, 6, 6);
  w4cursor(-1, -1);  // parked below the screen: hidden
  EXPECT_EQ(console.screen_out, "\x1b[?25l");
  console.screen_out.clear();
  w4cursor(0, 0);
  EXPECT_EQ(console.screen_out, "\x1b[6;6H\x1b[?25h");
}

TEST_F(WindowTest, AttributesBecomeColours) {
  struct Case {
    int32_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "0;37;40"}, {0x0F, "0;97;40"},   {0x1E, "0;93;44"}, {0x4F, "0;97;41"},
      {0x70, "0;30;47"}, {0x8C, "0;91;40;5"}, {0x21, "0;34;42"},
  };
  w4write(0, 0, " ");
  for (const Case& c : cases) {
    console.screen_out.clear();
    w4attribute(c.attr);
    w4write(5, 0, "x");
    EXPECT_EQ(console.screen_out, std::string("\x1b[6;1H\x1b[") + c.sgr + "mx\x1b[0m\x1b[1;1H") << c.attr;
    w4write(5, 0, "y");
  }
}

TEST_F(WindowTest, BoxCharactersBecomeLineDrawing) {
  w4write(0, 0, " ");
  console.screen_out.clear();
  int16_t a = w4define(2, 2, 3, 4);
  w4border(W4DOUBLE, 7);
  w4activate(a);
  EXPECT_EQ(console.screen_out,
            "\x1b[3;3H\x1b[0;37;40m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"
            "\x1b[4;3H\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\x1b[0m\x1b[1;1H");
  // The rest of the character set: a few cells of code page 437.
  console.screen_out.clear();
  w4select(0);
  w4write(10, 0, "\x01\xB0\xDB\xE1\xFB\x7F");
  EXPECT_EQ(console.screen_out,
            "\x1b[11;1H\x1b[0;37;40m\xE2\x98\xBA\xE2\x96\x91\xE2\x96\x88\xC3\x9F\xE2\x88\x9A\xE2\x8C\x82"
            "\x1b[0m\x1b[1;1H");
}

// Characters given by code: the screen memory holds their code page 437 stand-ins, the
// terminal gets the characters themselves, and a window's copies keep them while it
// covers them.
TEST_F(WindowTest, CharacterCodesReachTheTerminal) {
  w4write(0, 0, " ");
  console.screen_out.clear();
  const uint32_t codes[] = {0x41C, 0xE9, 'a', 0x2500, 0x1F600, 9};  // М é a ─ 😀 tab
  EXPECT_EQ(w4write_codes(4, 2, codes, 6, 0x1F), 8);
  EXPECT_EQ(w_text(4, 2, 6), "?\x82" "a\xC4? ");
  EXPECT_EQ(w_attrs(4, 2, 6), "1F1F1F1F1F1F");
  EXPECT_EQ(console.screen_out,
            "\x1b[5;3H\x1b[0;97;44m\xD0\x9C\xC3\xA9" "a\xE2\x94\x80\xF0\x9F\x98\x80 \x1b[0m\x1b[1;1H");
  // The same bytes written as bytes are other cells: they are sent again.
  console.screen_out.clear();
  w4attribute(0x1F);
  w4write(4, 2, "?\x82");
  EXPECT_EQ(console.screen_out, "\x1b[5;3H\x1b[0;97;44m?\xC3\xA9\x1b[0m\x1b[1;1H");
  w4write_codes(4, 2, codes, 2, 0x1F);
  // A window with copies over them, hidden again: they come back as they were, and the
  // terminal is sent them as characters.
  int16_t w = w4define(3, 1, 6, 9);
  w4copies(1, 1);
  w4activate(w);
  console.screen_out.clear();
  w4hide(w);
  EXPECT_EQ(g_window.screen.codes[4 * 80 + 2], 0x41Cu);
  EXPECT_NE(console.screen_out.find("\x1b[0;97;44m\xD0\x9C\xC3\xA9" "a\xE2\x94\x80\xF0\x9F\x98\x80"),
            std::string::npos);
}

}  // namespace
