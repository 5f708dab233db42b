// Keys from the keyboard, the message box that waits for one, and leaving through the
// base window.
#include <gtest/gtest.h>
#include <unistd.h>

#include "console.h"

namespace {

TEST_F(WindowTest, KeysFromTerminalSequences) {
  struct Case {
    std::string bytes;
    int32_t key;
  } cases[] = {
      {"a", 'a'},
      {"\r", 13},
      {std::string("\0\x48", 2), W4KEY_UP},  // the PC's own form: 0, then the scan code
      {"\x1b[A", W4KEY_UP},
      {"\x1bOB", W4KEY_DOWN},
      {"\x1b[C", W4KEY_RIGHT},
      {"\x1b[D", W4KEY_LEFT},
      {"\x1b[H", W4KEY_HOME},
      {"\x1b[4~", W4KEY_END},
      {"\x1b[5~", W4KEY_PGUP},
      {"\x1b[6~", W4KEY_PGDN},
      {"\x1b[2~", W4KEY_INS},
      {"\x1b[3~", W4KEY_DEL},
      {"\x1bOP", W4KEY_F1},
      {"\x1b[[C", 0x3D00},  // F3 on the Linux console
      {"\x1b[15~", 0x3F00},
      {"\x1b[21~", 0x4400},
      {"\x1b[24~", 0x8600},
      {"\x1b[1;5A", W4KEY_UP},  // with a modifier
      {"\x1b[1;2P", W4KEY_F1},
      {"\x1b[Z", 27},  // not a key of the PC keyboard
      {"\x1b", 27},    // the escape key alone
      {"\x7f", 8},
  };
  for (const Case& c : cases) {
    console.keys.clear();
    console.type(c.bytes);
    EXPECT_EQ(w4key(), c.key) << c.bytes.size();
    EXPECT_TRUE(console.keys.empty()) << c.bytes.size();
  }
  EXPECT_EQ(w4key(), -1);  // the input has ended
}

TEST_F(WindowTest, EscapeSequenceWaitsBriefly) {
  console.type("\x1bx");
  EXPECT_EQ(w4key(), 27);
  EXPECT_EQ(w4key(), 'x');  // the byte after a lone escape is the next key
  EXPECT_EQ(console.waits, (std::vector<int>{-1, 50}));
}

class MessageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    w_pattern();
    start = g_window.screen.cells;
    before = w4define(1, 1, 3, 3);
    console.on_key = [this] {
      seen = g_window.screen.cells;
      cursor_row = g_window.screen.cursor_row;
    };
  }
  std::string seen_text(int row, int column, int n) {
    std::swap(seen, g_window.screen.cells);
    std::string s = w_text(row, column, n);
    std::swap(seen, g_window.screen.cells);
    return s;
  }
  std::string seen_attrs(int row, int column, int n) {
    std::swap(seen, g_window.screen.cells);
    std::string s = w_attrs(row, column, n);
    std::swap(seen, g_window.screen.cells);
    return s;
  }
  static std::string line(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "\xCD";
    return s;
  }
  std::array<uint8_t, W4SCREEN_BYTES> start{}, seen{};
  int16_t before = -1;
  int cursor_row = -1;
};

TEST_F(MessageTest, BoxIsCentredAndWaitsForAKey) {
  console.type("q");
  EXPECT_EQ(w4message("Note", "0123456789", "abcdefghij"), 'q');
  // While waiting: rows 9 to 14, columns 32 to 47.
  EXPECT_EQ(seen_text(9, 31, 18),
            w_pattern_text(9, 31, 1) + "\xC9" + line(5) + "Note" + line(5) + "\xBB" + w_pattern_text(9, 48, 1));
  EXPECT_EQ(seen_attrs(9, 37, 5), "070F0F0F0F");
  EXPECT_EQ(seen_text(10, 32, 16), "\xBA" + std::string(14, ' ') + "\xBA");
  EXPECT_EQ(seen_text(11, 32, 16), "\xBA  0123456789  \xBA");
  EXPECT_EQ(seen_text(12, 32, 16), "\xBA  abcdefghij  \xBA");
  EXPECT_EQ(seen_text(13, 32, 16), "\xBA" + std::string(14, ' ') + "\xBA");
  EXPECT_EQ(seen_text(14, 32, 16), "\xC8" + line(14) + "\xBC");
  EXPECT_EQ(seen_text(8, 32, 16), w_pattern_text(8, 32, 16));
  EXPECT_EQ(seen_text(15, 32, 16), w_pattern_text(15, 32, 16));
  EXPECT_EQ(seen_attrs(11, 32, 3), "070707");
  EXPECT_EQ(cursor_row, 10 + 24);  // parked off the screen
  // Afterwards: the screen as it was, the previous window current, the box gone.
  EXPECT_EQ(g_window.screen.cells, start);
  EXPECT_EQ(g_window.current, before);
  EXPECT_EQ(g_window.bottom, before);
  EXPECT_EQ(h4first_free(g_window.pool), 2);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(MessageTest, TitleAloneBecomesTheLine) {
  console.type(std::string("\0\x48", 2));
  EXPECT_EQ(w4message("Just this"), W4KEY_UP);
  // Two texts (an empty title and the line), 9 wide: rows 10 to 14, columns 33 to 47.
  EXPECT_EQ(seen_text(10, 33, 15), "\xC9" + line(13) + "\xBB");
  EXPECT_EQ(seen_text(11, 33, 15), "\xBA" + std::string(13, ' ') + "\xBA");
  EXPECT_EQ(seen_text(12, 33, 15), "\xBA  Just this  \xBA");
  EXPECT_EQ(seen_text(14, 33, 15), "\xC8" + line(13) + "\xBC");
  EXPECT_EQ(g_window.screen.cells, start);
}

TEST_F(MessageTest, NoTitleAndNoKey) {
  EXPECT_EQ(w4message_list(nullptr), -1);
  EXPECT_EQ(w4message(nullptr), -1);
  EXPECT_TRUE(console.waits.empty());
  EXPECT_EQ(w4message("Ended", "input"), -1);  // the keyboard has nothing more
  EXPECT_EQ(g_window.screen.cells, start);
  EXPECT_EQ(g_window.current, before);
}

TEST_F(WindowTest, ExitPutsTheCursorOnTheBaseWindowsRow23) {
  int16_t a = w4define(5, 5, 8, 8);
  w4cursor(1, 1);
  (void)a;
  U4Sys* old = u4sys;
  U4Sys table = *u4sys;
  table.term_write = [](const void* buf, size_t count) { return static_cast<int64_t>(::write(2, buf, count)); };
  u4sys = &table;
  EXPECT_EXIT(w4exit(3), ::testing::ExitedWithCode(3), "\\[24;1H");
  u4sys = old;
}

}  // namespace

namespace {

// The POSIX layer's keyboard reads standard input; here a pipe stands in for it.
TEST(PosixConsole, KeyReadTakesBytesFromStandardInput) {
  int saved = ::dup(0), p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  ::close(p[0]);
  ASSERT_EQ(::write(p[1], "ab", 2), 2);
  EXPECT_EQ(u4sys_posix.key_read(-1), 'a');
  EXPECT_EQ(u4sys_posix.key_read(0), 'b');
  EXPECT_EQ(u4sys_posix.key_read(10), -1);  // nothing within the time
  ::close(p[1]);
  EXPECT_EQ(u4sys_posix.key_read(-1), -1);  // the input has ended
  ::dup2(saved, 0);
  ::close(saved);
  int columns = 0;
  EXPECT_EQ(u4sys_posix.video_mode(&columns), 3);
  EXPECT_EQ(columns, 80);
}

}  // namespace
