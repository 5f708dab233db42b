// A fake display and keyboard for window tests: the platform layer with the video mode
// chosen by the test, terminal output captured, and keys taken from a queue.
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "engine_test.h"
#include "window/window.h"

class FakeConsole {
 public:
  FakeConsole() : table_(*u4sys), old_(u4sys) {
    active() = this;
    attach(table_);
    u4sys = &table_;
  }
  ~FakeConsole() {
    u4sys = old_;
    active() = nullptr;
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // Puts this display and keyboard into another platform table (a FaultSys one, say).
  static void attach(U4Sys& table) {
    table.video_mode = [](int* columns) {
      *columns = active()->columns;
      return active()->mode;
    };
    table.term_write = [](const void* buf, size_t count) {
      active()->screen_out.append(static_cast<const char*>(buf), count);
      return static_cast<int64_t>(count);
    };
    table.key_read = [](int timeout_ms) {
      FakeConsole* c = active();
      c->waits.push_back(timeout_ms);
      if (c->on_key) c->on_key();
      if (c->keys.empty()) return -1;
      int b = c->keys.front();
      c->keys.pop_front();
      return b;
    };
  }

  void type(const std::string& bytes) {
    for (unsigned char b : bytes) keys.push_back(b);
  }

  int mode = 3;
  int columns = 80;
  std::string screen_out;        // everything sent to the terminal
  std::deque<int> keys;          // bytes the keyboard will give
  std::vector<int> waits;        // timeout of every key read
  std::function<void()> on_key;  // called at every key read (to look at the screen)

 private:
  static FakeConsole*& active() {
    static FakeConsole* a = nullptr;
    return a;
  }
  U4Sys table_;
  U4Sys* old_;
};

// Screen cells for assertions.
inline std::string w_text(int row, int column, int n) {
  std::string s;
  const WindowScreen& sc = g_window.screen;
  for (int i = 0; i < n; i++) s += static_cast<char>(sc.cells[(row * sc.columns + column + i) * 2]);
  return s;
}
inline int w_attr(int row, int column) {
  const WindowScreen& sc = g_window.screen;
  return sc.cells[(row * sc.columns + column) * 2 + 1];
}
// The attributes of n cells as one text of hex digits, one digit pair a cell.
inline std::string w_attrs(int row, int column, int n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; i++) {
    int a = w_attr(row, column + i);
    s += hex[a >> 4];
    s += hex[a & 15];
  }
  return s;
}
// Fills the whole screen with a pattern of letters that tells every cell apart
// (row letter, column digit) with attribute 0x1E, drawn through the base window.
inline void w_pattern() {
  int16_t before = w4select(g_window.base);
  int32_t attr = w4attribute(-1);
  w4attribute(0x1E);
  for (int r = 0; r < W4ROWS; r++) {
    std::string line;
    for (int c = 0; c < g_window.screen.columns; c++) line += static_cast<char>(c % 2 ? 'a' + r : '0' + c % 10);
    w4write(static_cast<int16_t>(r), 0, line.c_str());
  }
  w4attribute(attr);
  w4select(before);
}
inline std::string w_pattern_text(int row, int column, int n) {
  std::string s;
  for (int c = column; c < column + n; c++) s += static_cast<char>(c % 2 ? 'a' + row : '0' + c % 10);
  return s;
}

class WindowTest : public EngineTest {
 protected:
  void SetUp() override { ASSERT_EQ(w4init(5, 0, 0), 0); }
  FakeConsole console;
};
