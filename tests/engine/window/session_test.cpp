// The screen as a terminal of any size: the cell buffer laid out for it, size changes
// as a key, the full-screen session, and the POSIX layer's raw keys and size signal
// on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "console.h"

namespace {

TEST_F(WindowTest, ScreenTakesTheTerminalsSize) {
  ASSERT_EQ(w4screen(30, 100), 0);
  EXPECT_EQ(g_window.screen.rows, 30);
  EXPECT_EQ(g_window.screen.columns, 100);
  w4select(g_window.base);
  EXPECT_EQ(w4width(-1), 100);
  EXPECT_EQ(w4height(-1), 30);
  w4activate(g_window.base);
  EXPECT_EQ(w4write(29, 95, "edge"), 99);
  EXPECT_EQ(w_text(29, 95, 4), "edge");
  // Defining a window asks for the video mode again; the terminal's size stays.
  int16_t a = w4define(0, 0, -1, -1);
  EXPECT_EQ(w4height(-1), 30);
  EXPECT_EQ(w4width(-1), 100);
  w4close(a);
  EXPECT_EQ(g_window.screen.columns, 100);
  // The first flush after a size change paints every cell, the last one included.
  ASSERT_EQ(w4screen(30, 100), 0);
  console.screen_out.clear();
  w4select(g_window.base);
  w4write(29, 96, "end");
  EXPECT_EQ(console.screen_out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(console.screen_out.find("\x1b[30;1H"), std::string::npos);
  EXPECT_NE(console.screen_out.find("end "), std::string::npos);
  // A parked cursor is below the last row, so hidden, whatever the window.
  for (int16_t h : {g_window.base, w4define(3, 3, 5, 20)}) {
    w4select(h);
    w4cursor(-1, -1);
    EXPECT_EQ(g_window.screen.cursor_row, 30);
  }
  int16_t b = g_window.current;
  w4close(b);
}

TEST_F(WindowTest, ScreenSizesOutsideTheBuffer) {
  struct Case {
    int16_t rows, columns;
    int16_t result, rows_then, columns_then;
  } cases[] = {
      {10, 40, 0, 10, 40}, {1, 1, 0, 1, 1},
      {0, 80, -1, 1, 1},                                                         // refused, the size stays
      {24, -1, -1, 1, 1},  {500, 1000, 0, W4MAX_TERM_ROWS, W4MAX_TERM_COLUMNS},  // the top left of a huge terminal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w4screen(c.rows, c.columns), c.result) << c.rows << "x" << c.columns;
    EXPECT_EQ(g_window.screen.rows, c.rows_then) << c.rows << "x" << c.columns;
    EXPECT_EQ(g_window.screen.columns, c.columns_then) << c.rows << "x" << c.columns;
  }
}

TEST_F(WindowTest, ScreenSizeChangeTakesEveryWindowOffAndKeepsItsCells) {
  int16_t a = w4define(2, 2, 4, 11);
  w4copies(1, 1);
  w4activate(a);
  w4write(0, 0, "kept");
  ASSERT_EQ(w4screen(24, 80), 0);
  EXPECT_EQ(w_text(2, 2, 4), "    ");
  w4activate(a);  // its own cells come back; what lay under it is the blank screen
  EXPECT_EQ(w_text(2, 2, 4), "kept");
  w4hide(a);
  EXPECT_EQ(w_text(2, 2, 4), "    ");
}

TEST_F(WindowTest, MessageBoxIsCentredOnTheTerminal) {
  ASSERT_EQ(w4screen(41, 100), 0);
  int16_t top = -1, left = -1;
  console.on_key = [&] {
    // The box of a 4-character title and two lines of 10 characters is 6 x 16.
    for (int r = 0; r < 41 && top < 0; r++)
      for (int c = 0; c < 100; c++)
        if (g_window.screen.cells[(r * 100 + c) * 2] == 0xC9) {
          top = static_cast<int16_t>(r);
          left = static_cast<int16_t>(c);
          break;
        }
  };
  console.type("x");
  EXPECT_EQ(w4message("Note", "0123456789", "abcdefghij"), 'x');
  EXPECT_EQ(top, (41 - 3 - 3) / 2);
  EXPECT_EQ(left, (100 - 10 - 5) / 2);
}

// A size change from the platform (-2 from key_read) is a key of its own; inside a key
// sequence it waits until the key is whole.
TEST_F(WindowTest, SizeChangeComesAsAKey) {
  constexpr int kResize = -2;
  console.keys = {kResize, 'a', 0x1b, '[', kResize, 'A', 'b'};
  EXPECT_EQ(w4key(), W4KEY_RESIZE);
  EXPECT_EQ(w4key(), 'a');
  EXPECT_EQ(w4key(), W4KEY_UP);
  EXPECT_EQ(w4key(), W4KEY_RESIZE);
  EXPECT_EQ(w4key(), 'b');
  EXPECT_EQ(w4key(), -1);
}

struct SessionLog {
  std::vector<int> calls;
  int result = 0;
};
SessionLog* g_log = nullptr;

TEST_F(WindowTest, SessionUsesTheAlternateScreenAndGivesTheCursorBack) {
  SessionLog log;
  g_log = &log;
  U4Sys table = *u4sys;
  table.term_session = [](int on) {
    g_log->calls.push_back(on);
    return g_log->result;
  };
  table.term_size = [](int* rows, int* columns) {
    *rows = 24;
    *columns = 81;
    return 0;
  };
  U4Sys* old = u4sys;
  u4sys = &table;
  int16_t rows = 0, columns = 0;
  EXPECT_EQ(w4term_size(&rows, &columns), 0);
  EXPECT_EQ(rows, 24);
  EXPECT_EQ(columns, 81);

  log.result = -1;  // standard input is no terminal
  EXPECT_EQ(w4term_open(), -1);
  EXPECT_EQ(console.screen_out, "");
  w4term_close();
  EXPECT_EQ(log.calls, std::vector<int>{1});

  log.result = 0;
  ASSERT_EQ(w4term_open(), 0);
  EXPECT_EQ(console.screen_out, "\x1b[?1049h");
  w4screen(24, 81);
  w4cursor(-1, -1);  // parked: hidden
  EXPECT_NE(console.screen_out.find("\x1b[?25l"), std::string::npos);
  console.screen_out.clear();
  w4term_close();
  EXPECT_EQ(console.screen_out, "\x1b[0m\x1b[?25h\x1b[?1049l");
  EXPECT_EQ(log.calls, (std::vector<int>{1, 1, 0}));

  // A session that showed the cursor with a shape gives the terminal its own shape back.
  ASSERT_EQ(w4term_open(), 0);
  w4cursor(0, 0);
  console.screen_out.clear();
  w4term_close();
  EXPECT_EQ(console.screen_out, "\x1b[0m\x1b[0 q\x1b[?1049l");
  console.screen_out.clear();
  w4term_close();  // outside a session: nothing
  EXPECT_EQ(console.screen_out, "");
  u4sys = old;
  g_log = nullptr;
}

// The POSIX layer on a pseudo-terminal as standard input: raw keys for the whole
// session, a size signal as -2, the old mode back at the end.
TEST(PosixConsole, SessionKeepsKeysRawAndNoticesSizeChanges) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int saved = ::dup(0);
  ASSERT_EQ(::dup2(slave, 0), 0);
  struct termios before {};
  ASSERT_EQ(::tcgetattr(0, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  ASSERT_EQ(u4sys_posix.term_session(1), 0);
  struct termios during {};
  ASSERT_EQ(::tcgetattr(0, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  ASSERT_EQ(::write(master, "q\x03", 2), 2);
  EXPECT_EQ(u4sys_posix.key_read(1000), 'q');  // no line end needed
  EXPECT_EQ(u4sys_posix.key_read(1000), 3);    // Ctrl-C is a key, not a signal
  EXPECT_EQ(u4sys_posix.key_read(10), -1);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_EQ(u4sys_posix.key_read(-1), -2);
  EXPECT_EQ(u4sys_posix.key_read(10), -1);  // noticed once
  ASSERT_EQ(u4sys_posix.term_session(0), 0);

  struct termios after {};
  ASSERT_EQ(::tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  struct sigaction now {};
  ::sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  ::dup2(saved, 0);
  ::close(saved);
  ::close(slave);
  ::close(master);
  // No terminal on standard input: no session.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  saved = ::dup(0);
  ::dup2(p[0], 0);
  EXPECT_EQ(u4sys_posix.term_session(1), -1);
  ::dup2(saved, 0);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
