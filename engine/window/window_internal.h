// Steps shared inside the window manager: window lookup, the display chain, cell
// access on the screen buffer, copies of a window's frame and the terminal flush.
#pragma once
#include <cstdint>

#include "window/window.h"

// The window of a handle, or nullptr when the handle names no window in use.
WindowRecord* w3window(int16_t handle);
// The current window, or nullptr.
inline WindowRecord* w3current() { return w3window(g_window.current); }

// Display chain: take a window off it, put it on top or at the bottom.
void w3chain_remove(int16_t handle);
void w3chain_top(int16_t handle);
void w3chain_bottom(int16_t handle);

// Reads the video mode and columns from the platform.
void w3screen_setup();

// The outer frame of a window (usable area plus border).
struct W3Frame {
  int32_t top, left, height, width;
};
W3Frame w3frame(const WindowRecord* w);
// Bytes of one copy of the outer frame: 0 when it has no cells, INT32_MAX for any
// frame larger than that (too large for a copy in any case).
int32_t w3frame_bytes(const WindowRecord* w);

// One cell, addressed as PC text memory: row * columns + column; cells outside the
// screen memory are dropped (reads give a blank). code is the cell's character code
// (0: the byte itself, see WindowScreen).
void w3put(int32_t row, int32_t column, uint8_t character, uint8_t attribute, uint32_t code = 0);
// The code page 437 byte of a character code, '?' when the code page has none.
uint8_t w3screen_byte(uint32_t code);
// A rectangle filled with blanks of an attribute, clipped to the screen's rows and
// columns (as the BIOS scroll service clears).
void w3fill(int32_t top, int32_t left, int32_t height, int32_t width, uint8_t attribute);
// Scrolls a rectangle (clipped as w3fill) up n rows (down for negative n), blank rows
// in attribute.
void w3scroll_rect(int32_t top, int32_t left, int32_t height, int32_t width, int32_t n, uint8_t attribute);
// Copies the window's outer frame from the screen into copy, or back. A copy holds the
// frame's cells as PC text memory (save_size bytes), then each cell's character code
// (4 bytes a cell): w3copy_alloc gives it that room.
void w3save(const WindowRecord* w, uint8_t* copy);
void w3restore(const WindowRecord* w, const uint8_t* copy);
// Gives the window copies of the outer frame's size for those it has (after a change of
// size): the old contents are dropped. 900 is reported for a copy that cannot be had.
void w3realloc_copies(WindowRecord* w);
// Allocates one copy of the window's save size, or reports 900 and gives nullptr.
uint8_t* w3copy_alloc(const WindowRecord* w);

// Sends the cells and the cursor that changed since the last flush to the terminal.
void w3flush();
