// Text window manager: overlapping windows of character cells on a 25-row text
// screen, each with its own cursor, attribute, optional border and title, with output
// to the screen or to a file; keyboard input and a message box.
#pragma once
#include <array>
#include <cstdint>

#include "base/base.h"

constexpr int16_t W4ROWS = 25;         // the PC screen always has 25 rows
constexpr int16_t W4MAX_COLUMNS = 80;  // widest text mode
// A terminal may be larger than the PC screen (w4screen): the cell buffer holds up to
// W4MAX_TERM_ROWS x W4MAX_TERM_COLUMNS cells, laid out with the screen's own width.
constexpr int16_t W4MAX_TERM_ROWS = 160;
constexpr int16_t W4MAX_TERM_COLUMNS = 320;
constexpr int32_t W4SCREEN_BYTES = W4MAX_TERM_ROWS * W4MAX_TERM_COLUMNS * 2;
constexpr int32_t W4NORMAL = 7;   // light grey on black
constexpr int32_t W4BRIGHT = 15;  // bright white on black

// Border character sets, in the order: top line, bottom line, left side, right side,
// top-left, top-right, bottom-left, bottom-right corner (code page 437 bytes).
inline constexpr char W4DOUBLE[] = "\xCD\xCD\xBA\xBA\xC9\xBB\xC8\xBC";
inline constexpr char W4SINGLE[] = "\xC4\xC4\xB3\xB3\xDA\xBF\xC0\xD9";

// Key codes of w4key: ordinary keys give their character code, extended keys their
// scan code times 256.
constexpr int32_t W4KEY_UP = 0x48 * 256;
constexpr int32_t W4KEY_DOWN = 0x50 * 256;
constexpr int32_t W4KEY_LEFT = 0x4B * 256;
constexpr int32_t W4KEY_RIGHT = 0x4D * 256;
constexpr int32_t W4KEY_HOME = 0x47 * 256;
constexpr int32_t W4KEY_END = 0x4F * 256;
constexpr int32_t W4KEY_PGUP = 0x49 * 256;
constexpr int32_t W4KEY_PGDN = 0x51 * 256;
constexpr int32_t W4KEY_INS = 0x52 * 256;
constexpr int32_t W4KEY_DEL = 0x53 * 256;
constexpr int32_t W4KEY_F1 = 0x3B * 256;  // F1 to F10 follow one another up to 0x44
// Not a key: w4key gives it when the terminal changed its size during a terminal
// session (w4term_open); no keyboard sends this code.
constexpr int32_t W4KEY_RESIZE = 0xFF * 256;

// ---------------------------------------------------------------------------
// One window: a record of the window pool. Geometry is that of the usable area; with
// a border the outer frame is one cell larger on every side.
struct WindowRecord {
  int16_t prev, next;     // display chain, top window first
  int16_t in_use;         // 1 from w4define to w4close
  int16_t output;         // -1 the screen, else the file handle that takes the text
  int16_t top, left;      // screen row and column of the usable area
  int16_t row, col;       // the window's cursor, relative to the usable area
  int16_t width, height;  // of the usable area
  int16_t shown;          // 1 while on the screen
  int16_t bordered;       // 1 when border holds the 8 border characters
  uint8_t border[8];
  int32_t border_attr;
  int32_t attr;                  // text attribute, low byte used
  int32_t save_size;             // bytes of one copy of the outer frame
  uint8_t* contents;             // the window's own cells while covered, or nullptr
  uint8_t* under;                // the cells the window covers, or nullptr
  int16_t contents_saved;        // contents holds the window's cells
  int16_t under_saved;           // under holds what lay under the window when it came up
  int16_t title_row, title_col;  // relative to the outer frame; column -1 centres
  char* title;                   // own copy of the title text, or nullptr
  int32_t title_attr;
  int16_t items_a, items_b;  // chains in the two item pools, -1 when empty
  // Position reached in the output file. Wider than the window's own cursor: text
  // may run on past row 32767, and this count must never turn back.
  int32_t file_row, file_col;
};

// The screen: a buffer of {character, attribute} cells laid out as PC text memory
// (row by row, 2 bytes a cell, columns cells a row), and the hardware cursor.
inline std::array<uint8_t, W4SCREEN_BYTES> w3blank_screen() {
  std::array<uint8_t, W4SCREEN_BYTES> cells;
  for (int32_t i = 0; i < W4SCREEN_BYTES; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = W4NORMAL;
  }
  return cells;
}

// Beside the PC text memory, a character code for each cell: 0 when the cell shows its
// byte in the screen's character set (code page 437, what the byte calls write), else
// the character written by w4write_codes, whose byte in the memory is its stand-in (the
// same character in code page 437, else '?').
constexpr int32_t W4SCREEN_CELLS = W4MAX_TERM_ROWS * W4MAX_TERM_COLUMNS;

struct WindowScreen {
  int16_t mode = 3;           // video mode; 7 is the monochrome adapter
  int16_t columns = 80;       // 80 or 40; a terminal's width after w4screen
  int16_t rows = W4ROWS;      // 25; a terminal's height after w4screen
  int16_t sized = 0;          // 1 after w4screen: the video mode no longer sets the size
  uint16_t segment = 0xB800;  // where the PC adapter keeps these cells: 0xB000 mono
  std::array<uint8_t, W4SCREEN_BYTES> cells = w3blank_screen();
  std::array<uint32_t, W4SCREEN_CELLS> codes{};  // by cell number
  int16_t cursor_row = 0, cursor_col = 0;    // hardware cursor, screen cell
  int16_t cursor_start = 6, cursor_end = 7;  // cursor scan lines
};

// What the terminal shows, so that only changed cells are sent.
struct WindowTerminal {
  int16_t painted = 0;  // the terminal has been cleared and painted once
  int16_t dirty = 0;    // cells or the cursor changed since the last flush
  std::array<uint8_t, W4SCREEN_BYTES> shadow{};
  std::array<uint32_t, W4SCREEN_CELLS> shadow_codes{};
  int16_t cursor_row = -1, cursor_col = -1;  // last cursor sent, -1 none
  int16_t cursor_visible = -1;               // -1 not sent yet
  int16_t cursor_shape = -1;
  int16_t monochrome = 0;  // 1: attributes as bold and reverse video only, no colours
  int32_t used = 0;
  uint8_t out[1024] = {};
};

struct WindowState {
  uint8_t* pool = nullptr;     // pool of WindowRecord
  uint8_t* items_a = nullptr;  // the two item pools, records of links only
  uint8_t* items_b = nullptr;
  int16_t top = -1, bottom = -1;  // display chain
  int16_t current = -1;
  int16_t base = -1;           // the full-screen window of w4init
  int16_t pending_key = -1;    // a key byte read ahead by w4key
  int16_t pending_resize = 0;  // a size change noticed inside a key sequence
  int16_t session = 0;         // 1 between w4term_open and w4term_close
  WindowScreen screen;
  WindowTerminal term;
};
extern WindowState g_window;

// ---------------------------------------------------------------------------
// Set-up and windows. Operations on a negative handle, or on one that names no
// window, do nothing (or return the value they would read).

// Once: the window pool (windows records, growth 5) and the base window (the whole
// screen, not shown, current). items_a > 0 / items_b > 0 create the item pools
// (growth 10 / 15) if they do not exist yet. Draws nothing. 0, or -1 (reported).
int16_t w4init(int16_t windows, int16_t items_a, int16_t items_b);
// A new window over rows top..bottom and columns left..right of the screen: at the
// bottom of the display chain, not shown, output to the screen, attribute 7, cursor
// 0,0; it becomes current. A bottom above top becomes 24, a right left of left the
// last screen column. The handle, or -1 (before w4init, or the pool could not grow).
int16_t w4define(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Makes handle current and returns the window current before; -1 only reads it.
int16_t w4select(int16_t handle);
// Shows the window on top of all others.
void w4activate(int16_t handle);
// Takes the window off the screen, restoring what lay under it.
void w4hide(int16_t handle);
// Releases the window's copies, title, item chains and record. A shown window stays
// on the screen: hide it first.
void w4close(int16_t handle);
// Gives the current window copies of its cells: contents (to come back after being
// covered or hidden) and under (what it covers, put back when it is hidden). Non-zero
// asks for the copy, zero gives it up. 0, or -1 when a copy could not be allocated
// (900 reported; the window works without it).
int16_t w4copies(int16_t contents, int16_t under);

// The current window's border: 8 characters (nullptr removes it) and their attribute.
// A border takes the outermost cells of the window: the usable area shrinks by one on
// every side and the outer frame stays where it was.
void w4border(const char* characters, int32_t attribute);
// The current window's title, drawn at row, column of the outer frame (column -1
// centres it) when the window comes up. nullptr removes it. 0, or -1 (900 reported).
int16_t w4title(int16_t row, int16_t column, const char* text, int32_t attribute);
// Sets the text attribute; a negative value only reads. Returns the attribute in force.
int32_t w4attribute(int32_t value);
// Sets the output (-1 the screen, else a file handle); below -1 only reads. Returns the
// output before.
int16_t w4output(int16_t handle);
// A positive n different from the current value sets the usable width / height and
// reallocates the copies that exist. Returns the value in force.
int16_t w4width(int16_t n);
int16_t w4height(int16_t n);

// ---------------------------------------------------------------------------
// Output on the current window.

// Clears the usable area from row to its bottom with the text attribute and puts the
// cursor at (row, 0). A negative row clears the whole screen with attribute 7.
void w4clear(int16_t row);
// Scrolls the usable area up n rows (down for negative n); |n| >= height clears it.
void w4scroll(int16_t n);
// Puts the hardware cursor at a window cell; a negative row or column parks it (on the
// window's row 24; below the last row of a terminal's screen, see w4screen).
void w4cursor(int16_t row, int16_t column);
// Sets the cursor's scan lines (scaled by 12/7 on the monochrome adapter).
void w4cursor_size(int16_t start, int16_t end);
// The window's own cursor.
void w4goto(int16_t row, int16_t column);
int16_t w4row();
int16_t w4col();

// Writes n characters at row, column and returns the column after them (-1 without a
// current window, for a window without cells, or when a file write failed). Text runs
// on from row to row; on the screen the row wraps to the window's top.
int16_t w4write_n(int16_t row, int16_t column, const char* text, int16_t n);
int16_t w4write(int16_t row, int16_t column, const char* text);
int16_t w4write_center(int16_t row, const char* text);
int16_t w4write_next(const char* text);
int16_t w4write_attr(int16_t row, int16_t column, const char* text, int16_t n, int32_t attribute);
// As w4write_attr, for n characters given by their codes in the terminal's character
// set (Unicode code points) instead of screen bytes: text that code page 437 cannot
// show. The screen memory holds each one's stand-in byte (its code page 437 byte, else
// '?'), which is also what a file-output window writes; the terminal shows the
// character itself. Control codes (below 0x20, and 0x7F) are blanks.
int16_t w4write_codes(int16_t row, int16_t column, const uint32_t* codes, int16_t n, int32_t attribute);
int16_t w4repeat(int16_t row, int16_t column, char character, int16_t n);
// Numbers as fixed-width text: |width| characters (negative width: zero fill), at most
// 18 for w4write_int, 40 for w4write_long and 128 for w4write_num.
int16_t w4write_int(int16_t row, int16_t column, int16_t value, int16_t width);
int16_t w4write_long(int16_t row, int16_t column, int32_t value, int16_t width);
int16_t w4write_num(int16_t row, int16_t column, double value, int16_t width, int16_t decimals);

// ---------------------------------------------------------------------------
// Keyboard, message box, exit.

// One key, without echo: an ordinary key gives its code, an extended key its scan code
// times 256 (terminal escape sequences for arrows, Home, End, PgUp, PgDn, Ins, Del and
// F1 to F12 come back as those codes; the terminal's backspace byte 127 as 8). -1 when
// the input has ended; W4KEY_RESIZE when the terminal changed its size during a
// terminal session.
int32_t w4key();
// A centred box with the title on its top border and one line of text a row; waits for
// a key, takes the box away and returns the key. texts: title, lines, nullptr. -1
// without a title or when the box cannot be made.
int32_t w4message_list(const char* const* texts);
template <class... Texts>
inline int32_t w4message(const char* title, Texts... lines) {
  const char* list[] = {title, static_cast<const char*>(lines)..., nullptr};
  return w4message_list(list);
}
// Makes the base window current, puts the cursor at its row 23, column 0, and ends
// the program with status.
[[noreturn]] void w4exit(int status);

// ---------------------------------------------------------------------------
// A terminal of any size, for full-screen programs.

// The terminal's size in cells: 0, or -1 when the output is not a terminal.
int16_t w4term_size(int16_t* rows, int16_t* columns);
// Sets the screen to rows x columns cells (each at least 1, at most W4MAX_TERM_ROWS x
// W4MAX_TERM_COLUMNS; larger sizes are cut to those), from then on regardless of the
// video mode. Every cell becomes a blank of attribute 7, the base window takes the
// new size, every other window keeps its place (and loses its saved copies, which
// belong to the old layout), and the next flush paints the whole terminal afresh.
// 0, or -1 before w4init or for a size below 1 x 1.
int16_t w4screen(int16_t rows, int16_t columns);
// Takes the terminal for a full-screen session: keys are read raw for the whole session
// (no echo, no line editing, no signals from keys such as Ctrl-C, which comes as code
// 3), the terminal switches to its alternate screen (where it has one), and a change of
// the terminal's size comes from w4key as W4KEY_RESIZE. The screen is painted afresh at
// the next flush. 0, or -1 when standard input is not a terminal (nothing changed).
int16_t w4term_open();
// Ends the session: the terminal gets back its normal attributes, the cursor as it was
// before (visible, its own shape), its main screen with the cursor where it was, and
// the key mode saved by w4term_open. Does nothing outside a session.
void w4term_close();
// on 1: the terminal is sent no colours from then on, only what a plain terminal shows:
// a bright foreground as bold, a background other than black as reverse video (for a
// user who asked for no colours, or a terminal that has none). on 0: colours again.
void w4term_monochrome(int16_t on);
