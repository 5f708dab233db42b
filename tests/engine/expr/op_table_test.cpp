// The operator table row by row (compiled expressions store row positions, so a row out
// of place changes the meaning of every compiled expression), and the name search the
// parser makes in it.
#include <cstring>
#include <string>

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "table_fixture.h"

namespace {

// Holds a second, hand-written copy of the operator table and compares the engine's rows with it
// by position, then checks which row the name search returns for a spelling. The two tests lean on
// the same numbering: the row numbers expected from e3lookup are positions in kRows, so a moved
// row upsets both. Neither test needs an open table or a prepared engine.
struct Expected {
  int16_t group;
  const char* name;
  int16_t priority;
  char result;
  const char* args;  // argument type letters in order
};

// The position in this list is the row number; the line breaks mean nothing. Neighbouring rows
// with one name are overloads told apart by their argument letters, where 'D' and 'd' are
// different types: DTOS takes 'D' in row 51 and 'd' in row 52.
const Expected kRows[] = {
    {0, "", 0, 'C', ""},          {1, "", 0, 'L', ""},         {2, "", 0, 'd', ""},
    {3, "", 0, 'D', ""},          {4, "", 0, 'N', ""},         {5, "", 0, 'n', ""},
    {6, "", 0, 'C', ""},          {7, "", 0, 'N', ""},         {8, ".TRUE.", 0, 'L', ""},
    {8, ".T.", 0, 'L', ""},       {10, ".FALSE.", 0, 'L', ""}, {10, ".F.", 0, 'L', ""},
    {12, ".NOT.", 0, 'L', "L"},   {17, "^", 9, 'N', "NN"},     {17, "**", 9, 'N', "NN"},
    {19, "#", 6, 'L', "CC"},      {19, "<>", 6, 'L', "CC"},    {19, "<>", 6, 'L', "NN"},
    {19, "<>", 6, 'L', "dd"},     {19, "<>", 6, 'L', "LL"},    {21, ">=", 6, 'L', "CC"},
    {21, ">=", 6, 'L', "NN"},     {21, ">=", 6, 'L', "dd"},    {23, "<=", 6, 'L', "CC"},
    {23, "<=", 6, 'L', "NN"},     {23, "<=", 6, 'L', "dd"},    {25, "+", 7, 'N', "NN"},
    {25, "+", 7, 'd', "Nd"},      {25, "+", 7, 'd', "dN"},     {25, "+", 7, 'C', "CC"},
    {30, "-", 7, 'N', "NN"},      {30, "-", 7, 'N', "dd"},     {30, "-", 7, 'd', "dN"},
    {30, "-", 7, 'C', "CC"},      {40, "*", 8, 'N', "NN"},     {50, "/", 8, 'N', "NN"},
    {70, "$", 6, 'L', "CC"},      {80, "=", 6, 'L', "CC"},     {80, "=", 6, 'L', "NN"},
    {80, "=", 6, 'L', "dd"},      {80, "=", 6, 'L', "LL"},     {100, ">", 6, 'L', "CC"},
    {100, ">", 6, 'L', "NN"},     {100, ">", 6, 'L', "dd"},    {110, "<", 6, 'L', "CC"},
    {110, "<", 6, 'L', "NN"},     {110, "<", 6, 'L', "dd"},    {150, ".OR.", 3, 'L', "LL"},
    {160, ".AND.", 4, 'L', "LL"}, {170, "STOD", 0, 'd', "C"},  {175, "CTOD", 0, 'd', "C"},
    {180, "DTOS", 0, 'C', "D"},   {180, "DTOS", 0, 'C', "d"},  {185, "DTOC", 0, 'C', "D"},
    {185, "DTOC", 0, 'C', "d"},   {190, "DATE", 0, 'd', ""},   {194, "DAY", 0, 'N', "d"},
    {194, "DAY", 0, 'N', "D"},    {196, "MONTH", 0, 'N', "d"}, {196, "MONTH", 0, 'N', "D"},
    {198, "YEAR", 0, 'N', "d"},   {198, "YEAR", 0, 'N', "D"},  {200, "DELETED", 0, 'L', ""},
    {210, "DEL", 0, 'C', ""},     {220, "IIF", 0, 'C', "LCC"}, {220, "IIF", 0, 'N', "LNN"},
    {220, "IIF", 0, 'L', "LLL"},  {220, "IIF", 0, 'd', "Ldd"}, {230, "RECCOUNT", 0, 'N', ""},
    {240, "RECNO", 0, 'N', ""},   {250, "STR", 0, 'C', "NNN"}, {260, "SUBSTR", 0, 'C', "CNN"},
    {270, "TIME", 0, 'C', ""},    {280, "UPPER", 0, 'C', "C"}, {290, "VAL", 0, 'N', "C"},
};
// The loop below runs to a literal 75, so this keeps it inside kRows. A new row changes both
// numbers, the expected E3END_ROW and the row numbers in the search cases behind it.
static_assert(sizeof kRows / sizeof kRows[0] == 75);

TEST(OperatorTable, RowsStandInTheirPlaces) {
  for (int16_t i = 0; i < 75; i++) {
    const Expected& x = kRows[i];
    const E3Row& r = e3rows[i];
    EXPECT_EQ(r.group, x.group) << "row " << i;
    EXPECT_EQ(r.name_length, static_cast<int16_t>(std::strlen(x.name))) << "row " << i;
    char name[12] = {};
    std::memcpy(name, x.name, std::strlen(x.name));
    // All 12 bytes are compared, so stray bytes after a short name fail too. A name in kRows must
    // fit in 12 bytes, because the copy above has no bound of its own.
    EXPECT_EQ(std::memcmp(r.name, name, sizeof name), 0) << "row " << i << ": the name is zero-padded";
    // Priorities are consulted for the binary operators only.
    if (i >= E3BINARY_FIRST && i <= E3BINARY_LAST) {
      // The levels rise from .OR. (3) and .AND. (4) through comparisons (6), + and - (7), * and /
      // (8) to powers (9). In other rows the 0 in kRows is only a filler.
      EXPECT_EQ(r.priority, x.priority) << "row " << i;
    }
    EXPECT_EQ(r.result, x.result) << "row " << i;
    const auto count = static_cast<int16_t>(std::strlen(x.args));
    EXPECT_EQ(r.arg_count, count) << "row " << i;
    // Unused argument places must hold 0, so UPPER, with one argument, reads 'C', 0, 0.
    for (int16_t k = 0; k < 3; k++) EXPECT_EQ(r.args[k], k < count ? x.args[k] : 0) << "row " << i << " arg " << k;
  }
  // One row follows the 75 real ones, marked by group -1.
  EXPECT_EQ(e3rows[E3END_ROW].group, -1);
  EXPECT_EQ(E3END_ROW, 75);
}

TEST(OperatorTable, NameSearch) {
  // Both first and last belong to the searched range: .AND. is found in row 48 with last 48. With
  // length 0 the text may run on after the operator, as ".f.AND." yields row 11.
  struct Case {
    const char* text;
    int16_t length;  // 0: delimited mode
    int16_t first, last;
    int16_t row;
  } cases[] = {
      // Delimited: the longest operator of a spelling stands first.
      {"**2", 0, 13, 48, 14},
      {"*2", 0, 13, 48, 34},
      {"<>x", 0, 13, 48, 16},
      {"<=x", 0, 13, 48, 23},
      {"<x", 0, 13, 48, 44},
      {">=x", 0, 13, 48, 20},
      {">x", 0, 13, 48, 41},
      {"#x", 0, 13, 48, 15},
      {".and. x", 0, 13, 48, 48},
      {".or.x", 0, 13, 48, 47},
      {".TRUE.", 0, 8, 12, 8},
      {".t.", 0, 8, 12, 9},
      {".f.AND.", 0, 8, 12, 11},
      {".FALSE", 0, 8, 12, -1},
      {".NOT.A", 0, 8, 12, 12},
      {".AND.", 0, 8, 12, -1},
      {"", 0, 13, 48, -1},
      {" +", 0, 13, 48, -1},
      {"+", 0, 49, 75, -1},  // the ranges keep operators and functions apart
      // Given length: 4 or more leading letters, or the whole name.
      {"UPPE", 4, 49, 75, 73},
      {"upper", 5, 49, 75, 73},
      {"UPP", 3, 49, 75, -1},
      {"RECC", 4, 49, 75, 68},
      {"RECCOUNTS", 9, 49, 75, -1},
      {"SUBS", 4, 49, 75, 71},
      {"DELE", 4, 49, 75, 62},
      {"DEL", 3, 49, 75, 63},
      {"DELETED", 7, 49, 75, 62},
      {"DTOS", 4, 49, 75, 51},
      {"IIF", 3, 49, 75, 64},
      {"II", 2, 49, 75, -1},
      {"STR", 3, 49, 75, 70},
      {"DATE", 4, 49, 75, 55},
      {"DAY", 3, 49, 75, 56},
  };
  // The first fitting row wins, whatever the case of the letters. "**2" must meet "**" in row 14
  // before "*" in row 34, and DAY gives 56, the first of its two overloads. "DELE" is long enough
  // to abbreviate DELETED (62), while "DEL" has three letters, must match a whole name and so
  // passes on to row 63.
  for (const auto& c : cases)
    EXPECT_EQ(e3lookup(c.text, c.length, c.first, c.last), c.row) << '"' << c.text << "\" " << c.length;
}

}  // namespace
