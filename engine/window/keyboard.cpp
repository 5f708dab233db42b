// Keyboard input, the message box and leaving the program through the base window.
#include <cstdlib>
#include <cstring>

#include "window/window_internal.h"

namespace {

// How long the rest of an escape sequence may take to come after its escape byte; a
// lone escape key sends nothing more.
constexpr int kSequenceWait = 50;

// The next input byte, or -1. A size change of the terminal (-2 from the platform)
// gives -2 when first is set (a key wait that a size change ends); inside a key it
// is kept for the next w4key and the byte is waited for still.
int read_byte(int timeout_ms, bool first = false) {
  if (g_window.pending_key >= 0) {
    int b = g_window.pending_key;
    g_window.pending_key = -1;
    return b;
  }
  for (;;) {
    int b = u4sys->key_read(timeout_ms);
    if (b != -2 || first) return b;
    g_window.pending_resize = 1;
  }
}

// Scan code of a terminal sequence "ESC [ params final" or "ESC O final"; 0 unknown.
int scan_code(int intro, int param, int final) {
  switch (final) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P':
    case 'Q':
    case 'R':
    case 'S':  // F1 to F4
      return intro == 'O' || param == 1 ? 0x3B + (final - 'P') : 0;
    case '~':
      switch (param) {
        case 1:
        case 7: return 0x47;
        case 2: return 0x52;
        case 3: return 0x53;
        case 4:
        case 8: return 0x4F;
        case 5: return 0x49;
        case 6: return 0x51;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return 0x3B + (param - 11);  // F1 to F5
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return 0x40 + (param - 17);  // F6 to F10
        case 23: return 0x85;                 // F11
        case 24: return 0x86;                 // F12
        default: return 0;
      }
    default: return 0;
  }
}

// After an escape byte: the key of the sequence that follows, or the escape key itself
// (a byte that starts no sequence is kept for the next call).
int32_t escape_key() {
  int intro = read_byte(kSequenceWait);
  if (intro < 0) return 27;
  if (intro != '[' && intro != 'O') {
    g_window.pending_key = static_cast<int16_t>(intro);
    return 27;
  }
  int param = 0, b;
  bool first = true, modifiers = false;
  for (int i = 0; i < 16; i++) {
    b = read_byte(kSequenceWait);
    if (b < 0) return 27;
    if (first && intro == '[' && b == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
      b = read_byte(kSequenceWait);
      if (b >= 'A' && b <= 'E') return (0x3B + (b - 'A')) * 256;
      return 27;
    }
    first = false;
    if (b >= '0' && b <= '9') {
      if (!modifiers && param < 1000) param = param * 10 + (b - '0');
    } else if (b == ';') {
      modifiers = true;  // shift, control and alt are not told apart
    } else if (b >= 0x40 && b <= 0x7E) {
      int scan = scan_code(intro, param, b);
      return scan != 0 ? scan * 256 : 27;
    } else {
      return 27;
    }
  }
  return 27;
}

}  // namespace

int32_t w4key() {
  w3flush();
  if (g_window.pending_resize) {
    g_window.pending_resize = 0;
    return W4KEY_RESIZE;
  }
  int b = read_byte(-1, true);
  if (b == -2) return W4KEY_RESIZE;
  if (b < 0) return -1;
  if (b == 0) {
    int second = read_byte(-1);
    return second < 0 ? -1 : second * 256;
  }
  if (b == 0x1B) return escape_key();
  if (b == 0x7F) return 8;  // the terminal's backspace
  return b;
}

int32_t w4message_list(const char* const* texts) {
  if (texts == nullptr || texts[0] == nullptr) return -1;
  const char* title = texts[0];
  const char* const* lines = texts + 1;
  int32_t count = 0;
  while (lines[count] != nullptr) count++;
  const char* only[1] = {title};
  if (count == 0) {  // the title alone becomes the one line, under an empty title
    lines = only;
    count = 1;
    title = "";
  }
  int32_t n = count + 1;
  auto longest = static_cast<int32_t>(std::strlen(title));
  for (int32_t i = 0; i < count; i++) {
    auto len = static_cast<int32_t>(std::strlen(lines[i]));
    if (len > longest) longest = len;
  }
  if (g_window.pool == nullptr) return -1;
  w3screen_setup();
  int32_t top = (g_window.screen.rows - n - 3) / 2, left = (g_window.screen.columns - longest - 5) / 2;
  int16_t before = g_window.current;
  int16_t box = w4define(static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + n + 2),
                         static_cast<int16_t>(left + longest + 5));
  if (box < 0) return -1;
  w4title(0, -1, title, W4BRIGHT);
  w4border(W4DOUBLE, W4NORMAL);
  w4copies(0, 1);
  w4cursor(-1, -1);
  w4activate(box);
  for (int32_t i = 0; i < count; i++) w4write(static_cast<int16_t>(i + 1), 2, lines[i]);
  int32_t key = w4key();
  w4hide(box);
  w4close(box);
  w4select(before);
  return key;
}

void w4exit(int status) {
  if (w3window(g_window.base) != nullptr) {
    g_window.current = g_window.base;
    w4cursor(23, 0);
  }
  w3flush();
  std::exit(status);
}
