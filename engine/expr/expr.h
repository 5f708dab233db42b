// Expression language: compiling an expression text against the current table into a
// postfix byte sequence, checking its types, and evaluating it on the current records.
#pragma once
#include <cstdint>

#include "base/base.h"

// ---------------------------------------------------------------------------
// Compiled expression layout (little-endian words; made by e4parse, owned by the caller,
// given back with u4free):
//
//   offset      width   content
//   0           16      6 (the character-constant leaf kind)
//   2           16      L = text length + 1
//   4           L       the expression text and its zero byte
//   4+L         16      handle of the table current when the compile started
//   6+L         ...     elements, in postfix order:
//                         field leaf        kind 0..5, field index, table handle
//                         text constant     6, byte count n, n bytes
//                         number constant   7, 8-byte IEEE double (little-endian)
//                         operator          its row in the operator table (8 or above)
//   end         16      -1
//
// Leaf kinds: 0 character field, 1 logical field, 2 date field read as a day number,
// 3 date field read as text, 4 numeric field read as a number, 5 numeric field read as
// its text. The parser writes 0, 1, 3 and 5; the type check turns 3 into 2 and 5 into 4
// where an operator wants a day number or a number.
//
// Value types: 'C' text, 'N' double, 'n' numeric field text, 'D' date text CCYYMMDD,
// 'd' day number (double, 1.0E100 blank), 'L' logical (int16, non-zero true).
// Values in the work buffer are in the machine's own byte order and not aligned: read
// them with memcpy.

// Compiles text against the current table. On success *out receives a u4alloc block of
// exactly the returned length (the caller frees it); on failure the error is reported,
// -1 returned and nothing handed out. The current table is the same on return as on
// entry. Overwrites the work buffer.
int16_t e4parse(const char* text, uint8_t** out);

// Field reference of a name in the current table: table handle in the high 16 bits,
// field index in the low 16; -1 after reporting 240 (no current table) or 270.
int32_t f4ref(const char* name);

// Walks the elements of a compiled expression (the first element after the header's
// table handle), picks the operator rows that fit the argument types, rewrites the
// leaf kinds of converted field operands, and sets the result type. 0 or -1.
int16_t e4type_check(uint8_t* first_element);

// Evaluation. Each returns the start of the work buffer, where the result lies followed
// by a zero byte (e4vary), or nullptr after a reported error. The result stays valid until
// the next compile or evaluation. None of them allocates.
uint8_t* e4vary(const uint8_t* compiled);   // raw result
uint8_t* e4value(const uint8_t* compiled);  // 'n' becomes an 8-byte 'N', 'd' its 'D' text
uint8_t* e4key(const uint8_t* compiled);    // byte-sortable key text
char e4type();                              // type letter of the last result
int16_t e4length();                         // length of the last result

// What an operator element of compiled code (a row of 8 or above) stands for: its name
// as the language spells it ("+", "UPPER", ".AND."), with its argument count and result
// type letter; nullptr for a row outside the operator table. For programs that read a
// compiled expression's shape (to translate it into another language).
const char* e4operator(int16_t row, int16_t* arg_count, char* result);

// Fields of open tables. f4ptr: the field's bytes in the table's record buffer, nullptr
// for a bad handle or index. f4type: its type letter, 0 for a bad handle or index.
// f4true: 1 when the field's first byte is T, t, Y or y.
uint8_t* f4ptr(int16_t field, int16_t table);
char f4type(int16_t field, int16_t table);
int16_t f4true(int32_t field_ref);
