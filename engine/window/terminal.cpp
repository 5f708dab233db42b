// The terminal back end of the screen buffer: sends the cells that changed, as UTF-8
// text with ANSI colour sequences, and places, shows or hides the cursor.
#include <cstring>

#include "window/window_internal.h"

namespace {

// Code page 437 as Unicode code points (the screen's character set, box drawing
// included). Cell byte 0 shows as a blank.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void send() {
  WindowTerminal& t = g_window.term;
  if (t.used > 0) u4sys->term_write(t.out, static_cast<size_t>(t.used));
  t.used = 0;
}

void put_bytes(const char* bytes, size_t n) {
  WindowTerminal& t = g_window.term;
  if (t.used + static_cast<int32_t>(n) > static_cast<int32_t>(sizeof t.out)) send();
  std::memcpy(t.out + t.used, bytes, n);
  t.used += static_cast<int32_t>(n);
}
void put_text(const char* text) { put_bytes(text, std::strlen(text)); }

void put_number(int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  char out[12];
  for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  put_bytes(out, static_cast<size_t>(n));
}

// A cell's character: its code when it has one, else its byte in code page 437.
void put_char(uint8_t c, uint32_t code) {
  uint32_t u = code != 0 ? code : kCp437[c];
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = '?';
  char b[4];
  if (u < 0x80) {
    b[0] = static_cast<char>(u);
    put_bytes(b, 1);
  } else if (u < 0x800) {
    b[0] = static_cast<char>(0xC0 | (u >> 6));
    b[1] = static_cast<char>(0x80 | (u & 0x3F));
    put_bytes(b, 2);
  } else if (u < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (u >> 12));
    b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (u & 0x3F));
    put_bytes(b, 3);
  } else {
    b[0] = static_cast<char>(0xF0 | (u >> 18));
    b[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (u & 0x3F));
    put_bytes(b, 4);
  }
}

void put_goto(int row, int column) {
  put_text("\x1b[");
  put_number(row + 1);
  put_text(";");
  put_number(column + 1);
  put_text("H");
}

// Low nibble foreground (bit 3 bright), bits 4 to 6 background, bit 7 blink.
void put_attribute(uint8_t a) {
  if (g_window.term.monochrome) {
    put_text("\x1b[0");
    if (a & 8) put_text(";1");
    if ((a >> 4) & 7) put_text(";7");
    put_text("m");
    return;
  }
  put_text("\x1b[0;");
  put_number(((a & 8) ? 90 : 30) + kAnsiColour[a & 7]);
  put_text(";");
  put_number(40 + kAnsiColour[(a >> 4) & 7]);
  if (a & 0x80) put_text(";5");
  put_text("m");
}

}  // namespace

void w4term_monochrome(int16_t on) {
  WindowTerminal& t = g_window.term;
  if (t.monochrome == (on != 0)) return;
  t.monochrome = on != 0;
  t.painted = 0;  // every cell is sent again in the new attributes
  t.dirty = 1;
}

uint8_t w3screen_byte(uint32_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<uint8_t>(code);
  for (int b = 0x80; b < 256; b++)
    if (kCp437[b] == code) return static_cast<uint8_t>(b);
  return '?';
}

// The first flush clears the terminal and paints every cell; later ones send only the
// cells that differ from what was sent before.
void w3flush() {
  WindowTerminal& t = g_window.term;
  const WindowScreen& s = g_window.screen;
  if (!t.dirty) return;
  t.dirty = 0;
  bool all = !t.painted;
  if (all) put_text("\x1b[0m\x1b[H\x1b[2J");
  t.painted = 1;
  int at_row = -1, at_col = -1, attr = -1;
  for (int r = 0; r < s.rows; r++)
    for (int c = 0; c < s.columns; c++) {
      int i = (r * s.columns + c) * 2;
      if (!all && s.cells[i] == t.shadow[i] && s.cells[i + 1] == t.shadow[i + 1] &&
          s.codes[i / 2] == t.shadow_codes[i / 2])
        continue;
      if (r != at_row || c != at_col) put_goto(r, c);
      if (s.cells[i + 1] != attr) put_attribute(s.cells[i + 1]);
      attr = s.cells[i + 1];
      put_char(s.cells[i], s.codes[i / 2]);
      t.shadow[i] = s.cells[i];
      t.shadow_codes[i / 2] = s.codes[i / 2];
      t.shadow[i + 1] = s.cells[i + 1];
      at_row = r;
      at_col = c + 1;
    }
  if (attr >= 0) put_text("\x1b[0m");
  // The cursor shows on a screen cell when its scan lines make a visible shape; a
  // cursor parked off the screen is hidden.
  bool shape_visible = s.cursor_start <= s.cursor_end && (s.cursor_start & 0x20) == 0;
  bool on_screen = s.cursor_row >= 0 && s.cursor_row < s.rows && s.cursor_col >= 0 && s.cursor_col < s.columns;
  int16_t visible = shape_visible && on_screen ? 1 : 0;
  if (visible && (at_row >= 0 || s.cursor_row != t.cursor_row || s.cursor_col != t.cursor_col)) {
    put_goto(s.cursor_row, s.cursor_col);
    t.cursor_row = s.cursor_row;
    t.cursor_col = s.cursor_col;
  }
  if (visible != t.cursor_visible) put_text(visible ? "\x1b[?25h" : "\x1b[?25l");
  t.cursor_visible = visible;
  // Block cursor for a tall shape, underline for a thin one.
  int16_t shape = s.cursor_end - s.cursor_start >= 3 ? 2 : 4;
  if (visible && shape != t.cursor_shape) {
    put_text("\x1b[");
    put_number(shape);
    put_text(" q");
    t.cursor_shape = shape;
  }
  send();
}
