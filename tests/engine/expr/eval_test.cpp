// Evaluating expressions: raw, value and key forms, and the results of the built-in
// operators and functions at their edges.
#include <cmath>
#include <cstring>
#include <ctime>

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "table/table.h"
#include "table_fixture.h"

namespace {

// The tests run expressions over fields, constants and hand-made code and compare the type and
// bytes of the result. e4vary gives the raw form, e4key the index key and e4value the plain value.
// e4vary leaves its result at the start of g_engine.work, so the next evaluation overwrites it. A
// failure gives type 0 or a null pointer and a report in rec, which is cleared between cases.
// Expected keys of negative numbers come from complement, which mirrors characters around the
// point: 92 minus 46 is 46 again, while 0 becomes a comma.
std::string complement(std::string s) {
  for (char& c : s) c = static_cast<char>(92 - c);
  return s;
}

// A logical result is a two-byte integer. True is not always 1: 'AB' <> 'AC' gives -1, so only
// zero against nonzero is a dependable test.
std::string logical(int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string number(double d) { return std::string(reinterpret_cast<const char*>(&d), 8); }

using EvalTest = ExprTest;

// The raw form puts the decimal point at its place even when the field is blank or full of stars:
// eight stars become *****.**. The key also replaces leading blanks by zeros and complements
// negative values, but leaves stars as they are. Only e4value makes a double, hence type N instead
// of n.
TEST_F(EvalTest, NumericFieldForms) {
  struct Case {
    std::string stored;  // AMOUNT, 8 wide with 2 decimals
    std::string raw;
    std::string key;
    double value;
  } cases[] = {
      {"        ", "     .  ", "00000.00", 0},    {"  -12.50", "  -12.50", complement("00012.50"), -12.5},
      {"   12.50", "   12.50", "00012.50", 12.5}, {"-9999.99", "-9999.99", complement("09999.99"), -9999.99},
      {"********", "*****.**", "*****.**", 0},
  };
  for (const auto& k : cases) {
    put("AMOUNT", k.stored);
    EXPECT_EQ(eval("AMOUNT", e4vary).bytes, k.raw) << k.stored;
    EXPECT_EQ(e4type(), 'n');
    Value key = eval("AMOUNT", e4key);
    EXPECT_EQ(key.type, 'n');
    EXPECT_EQ(key.bytes, k.key) << k.stored;
    Value v = eval("AMOUNT", e4value);
    EXPECT_EQ(v.type, 'N');
    EXPECT_EQ(v.number(), k.value) << k.stored;
  }
  // A negative key sorts before every positive one, and larger magnitudes lower.
  EXPECT_LT(complement("00012.50"), "00000.00");
  // Twelve turns into +* and two into ,* at the same places. The character + is 43 and the comma
  // 44, so -12.50 sorts before -2.50.
  EXPECT_LT(complement("00012.50"), complement("00002.50"));
  EXPECT_TRUE(rec.reports.empty());
}

// A computed number has no field width, so its key takes 17 characters: 14 digits, the point and
// two decimals. 10^14 needs 15 digits and gives stars, and -(10^14) gives the same stars, since an
// overflowing key is not complemented. -1 is 00000000000001.00 before the complement.
TEST_F(EvalTest, ComputedNumberKeys) {
  struct Case {
    std::string text;
    std::string key;
  } cases[] = {
      {"1234.567", std::string(10, '0') + "1234.57"},
      {"-1", std::string(13, ',') + "+.,,"},
      {"0.05", std::string(14, '0') + ".05"},
      {"0", std::string(14, '0') + ".00"},
      {"99999999999999.5", "99999999999999.50"},
      {"10^14", std::string(17, '*')},
      {"-(10^14)", std::string(17, '*')},
      {"10^400", std::string(17, '*')},
      {"-0.05", complement(std::string(14, '0') + ".05")},
  };
  for (const auto& k : cases) {
    Value key = eval(k.text, e4key);
    EXPECT_EQ(key.type, 'n') << k.text;
    EXPECT_EQ(key.bytes, k.key) << k.text;
    EXPECT_EQ(e4length(), 17);
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(EvalTest, DateAndLogicalFields) {
  put("BIRTH", "        ");
  EXPECT_EQ(eval("BIRTH", e4vary).bytes, "        ");
  EXPECT_EQ(e4type(), 'D');
  EXPECT_EQ(eval("BIRTH", e4key).bytes, "        ");
  // In calculations a blank date counts as 1.0E100, a number beyond every real day, and adding 0
  // forces that form. The key turns it back into eight blanks, the same as the key of the field
  // itself.
  EXPECT_EQ(eval("BIRTH + 0", e4vary).number(), 1.0E100);
  EXPECT_EQ(e4type(), 'd');
  Value key = eval("BIRTH + 0", e4key);
  EXPECT_EQ(key.type, 'D');
  EXPECT_EQ(key.bytes, "        ");
  // A date field that holds no valid date reads as the blank date.
  put("BIRTH", "19881332");
  EXPECT_EQ(eval("BIRTH + 0", e4vary).number(), 1.0E100);
  put("BIRTH", "19700101");
  EXPECT_EQ(eval("BIRTH + 0", e4vary).number(), 2440588);
  Value text = eval("BIRTH + 1", e4value);
  EXPECT_EQ(text.type, 'D');
  EXPECT_EQ(text.bytes, "19700102");

  for (auto [stored, value] : {std::pair{"y", 1}, {"T", 1}, {"t", 1}, {"Y", 1}, {"F", 0}, {" ", 0}, {"N", 0}}) {
    put("FLAG", stored);
    EXPECT_EQ(eval("FLAG", e4vary).logical(), value) << stored;
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(EvalTest, ResultBuffer) {
  // The byte after a result is zero.
  put("NAME", "SMITH");
  uint8_t* code = nullptr;
  ASSERT_GT(e4parse("NAME", &code), 0);
  // Filling the buffer with x first proves that the zero behind the result is written by the
  // evaluation and not left over.
  std::memset(g_engine.work, 'x', static_cast<size_t>(g_engine.work_size));
  uint8_t* r = e4vary(code);
  ASSERT_EQ(r, g_engine.work);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r)), "SMITH     ");
  u4free(code);

  // 3000 bytes of values fit, but then there is no byte for the terminator.
  std::string fits = "LONG";
  // LONG is 100 bytes wide, so 29 of them make 2900. One more makes 3000 and fails, while a
  // constant of 99 gives 2999, the longest result that leaves room for the zero.
  for (int i = 1; i < 29; i++) fits += "+LONG";
  EXPECT_EQ(eval(fits, e4vary).bytes.size(), 2900u);
  EXPECT_EQ(eval(fits + "+LONG", e4vary).type, 0);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{540, {fits + "+LONG"}}}));
  rec.clear();
  EXPECT_EQ(eval(fits + "+'" + std::string(99, 'x') + "'", e4vary).bytes.size(), 2999u);
  EXPECT_TRUE(rec.reports.empty());
  // A failed evaluation leaves the last result's type and length.
  EXPECT_EQ(eval(fits + "+LONG+'x'", e4key).type, 0);
  EXPECT_EQ(e4length(), 2999);
  EXPECT_EQ(rec.numbers(), std::vector<int16_t>{540});
}

// One built-in case: the expression, the result type and bytes.
struct Builtin {
  std::string text;
  char type;
  std::string bytes;
};

TEST_F(EvalTest, Builtins) {
  put("NAME", "smith");
  put("BIRTH", "19880229");
  // A blank date is beyond 99991231 in comparisons, yet YEAR gives 0 for it and DTOC only the
  // slashes.
  put("DATE", "        ");
  // 7, 3 and 2 make the grouping visible: P-Q-R is 2 from the left but 6 from the right, and P+Q*R
  // is 13 against 20 with brackets.
  put("P", "    7");
  put("Q", "    3");
  put("R", "    2");
  // Text comparison with = looks only at the length of the right side, so 'ABC' = 'AB' holds and
  // 'AB' = 'ABC' does not. Minus between texts moves the trailing blanks of the left one to the
  // end. Powers group from the left: 2^3^2 is 8^2, or 64. .NOT. takes in the .OR. behind it, so
  // .NOT. P = 7 .OR. .T. is false. Division by zero and the cube root of -8 give 0 without a
  // report.
  const Builtin cases[] = {
      {"'ABC' < 'ABD'", 'L', logical(1)},
      {"'ABC' = 'AB'", 'L', logical(1)},
      {"'AB' = 'ABC'", 'L', logical(0)},
      {"'AB ' = 'AB'", 'L', logical(1)},
      {"'AB' = 'AB '", 'L', logical(0)},
      {"'AB' <> 'AC'", 'L', logical(-1)},
      {"'AC' # 'AB'", 'L', logical(1)},
      {"'AB' >= 'AB'", 'L', logical(1)},
      {"'AB' <= 'AA'", 'L', logical(0)},
      {"'AB  ' + 'CD'", 'C', "AB  CD"},
      {"'AB  ' - 'CD'", 'C', "ABCD  "},
      {"'  ' - 'CD'", 'C', "CD  "},
      {"'BC' $ 'ABCD'", 'L', logical(1)},
      {"'' $ 'X'", 'L', logical(1)},
      {"'ABCDE' $ 'ABC'", 'L', logical(0)},
      {"DTOS(STOD('19880229') + 1)", 'C', "19880301"},
      {"DTOS(1 + STOD('19881231'))", 'C', "19890101"},
      {"DTOS(STOD('19880301') - 1)", 'C', "19880229"},
      {"STOD('19880301') - STOD('19880229')", 'N', number(1)},
      {"DATE > STOD('99991231')", 'L', logical(1)},
      {"BIRTH < DATE", 'L', logical(1)},
      {"YEAR(BIRTH)", 'N', number(1988)},
      {"MONTH(BIRTH)", 'N', number(2)},
      {"DAY(BIRTH)", 'N', number(29)},
      {"YEAR(BIRTH + 1)", 'N', number(1988)},
      {"MONTH(BIRTH + 1)", 'N', number(3)},
      {"YEAR(DATE)", 'N', number(0)},
      {"DTOC(DATE)", 'C', "  /  /  "},
      {"DTOC(BIRTH)", 'C', "02/29/88"},
      {"DTOC(STOD('19881231'))", 'C', "12/31/88"},
      {"DTOS(CTOD('12/31/88'))", 'C', "19881231"},
      {"DTOS(BIRTH)", 'C', "19880229"},
      {"SUBSTR('HELLO', 2, 3)", 'C', "ELL"},
      {"SUBSTR('HELLO', 0, 2)", 'C', "HE"},
      {"SUBSTR('HELLO', 4)", 'C', "LO"},
      {"SUBSTR('HELLO', 6, 1)", 'C', ""},
      {"SUBSTR('HELLO', 9, 1)", 'C', ""},
      {"SUBSTR('HELLO', 2, -1)", 'C', ""},
      {"SUBSTR('HELLO', -1E300, 1E300)", 'C', "HELLO"},
      {"STR(3.14159, 6, 2)", 'C', "  3.14"},
      {"STR(-5, 3)", 'C', " -5"},
      {"STR(12345, 4)", 'C', "****"},
      {"STR(1234.5)", 'C', "      1235"},
      {"STR(1, 0)", 'C', ""},
      {"STR(1, -3)", 'C', ""},
      {"STR(7, 1E300)", 'C', std::string(127, ' ') + "7"},
      {"STR(1/0, 3)", 'C', "  0"},
      {"STR(10^400, 3)", 'C', "***"},
      {"STR(-(10^400), 3)", 'C', "***"},
      {"IIF(.T., 'AB', 'XYZ')", 'C', "AB"},
      {"IIF(.F., 'AB', 'XYZ')", 'C', "XYZ"},
      {"IIF(P > Q, P, Q)", 'N', number(7)},
      {"IIF(.F., .T., .F.)", 'L', logical(0)},
      {"DTOS(IIF(.F., BIRTH, DATE))", 'C', "        "},
      {"2^3^2", 'N', number(64)},
      {"P-Q-R", 'N', number(2)},
      {"P+Q*R", 'N', number(13)},
      {"(P+Q)*R", 'N', number(20)},
      {"-P", 'N', number(-7)},
      {"P/R", 'N', number(3.5)},
      {"P/0", 'N', number(0)},
      {"(-8)^(1/3)", 'N', number(0)},
      {"(-2)^3", 'N', number(-8)},
      {"10^400 - 10^400", 'N', number(0)},
      {"P = 7 .AND. Q = 3", 'L', logical(1)},
      {".NOT. P = 7 .OR. .T.", 'L', logical(0)},
      {".F. .OR. .T.", 'L', logical(1)},
      {".T. = .F.", 'L', logical(0)},
      {".T. <> .F.", 'L', logical(1)},
      {"UPPER(NAME)", 'C', "SMITH     "},
      {"UPPER('a1z{')", 'C', "A1Z{"},
      {"VAL('1.5E3')", 'N', number(1500)},
      {"VAL('  -12.50')", 'N', number(-12.5)},
      {"VAL('x')", 'N', number(0)},
      {"DEL()", 'C', " "},
      {"DELETED()", 'L', logical(0)},
      {"RECNO()", 'N', number(1)},
      {"RECCOUNT()", 'N', number(3)},
      {"CUST->NAME + NAME", 'C', std::string("            ") + "smith     "},
  };
  for (const auto& k : cases) {
    rec.clear();
    Value v = eval(k.text, e4vary);
    EXPECT_EQ(v.type, k.type) << k.text;
    EXPECT_EQ(v.bytes, k.bytes) << k.text;
    EXPECT_TRUE(rec.reports.empty()) << k.text;
  }
  set_record("*");
  EXPECT_EQ(eval("DELETED()", e4vary).logical(), 1);
  EXPECT_EQ(eval("DEL()", e4vary).bytes, "*");
  EXPECT_EQ(g_engine.current, people);
}

// STOD and CTOD refuse blank text with 515, unlike a blank date field, which evaluates. 1900 is no
// leap year because it is divisible by 100 but not by 400.
TEST_F(EvalTest, InvalidDateTexts) {
  for (std::string text :
       {"STOD('19880230')", "STOD('        ')", "STOD('1988')", "CTOD('13/01/88')", "CTOD('')", "STOD('19000229')"}) {
    rec.clear();
    EXPECT_EQ(eval(text, e4vary).type, 0) << text;
    ASSERT_EQ(rec.numbers(), std::vector<int16_t>{515}) << text;
    // The context is the argument's text.
    std::string arg = text.substr(6, text.size() - 8);
    // Both function names with bracket and quote take six characters and the closing pair two:
    // STOD('1988') has 12, so four characters from position 6 remain.
    EXPECT_EQ(rec.reports[0].texts, std::vector<std::string>{arg}) << text;
  }
}

// A platform layer whose clock stands still: 1988-12-31 23:30:05 UTC, local time one
// hour later (already the next day).
U4Sys g_clock_sys;
int64_t fixed_now() { return 599614205; }
bool fixed_local(int64_t, struct tm* out) {
  *out = tm{};
  out->tm_year = 89;
  out->tm_mon = 0;
  out->tm_mday = 1;
  out->tm_hour = 0;
  out->tm_min = 30;
  out->tm_sec = 5;
  return true;
}

TEST_F(EvalTest, Clock) {
  // Copying the whole platform layer keeps its other functions working; only the clock is
  // replaced.
  g_clock_sys = u4sys_posix;
  g_clock_sys.now = fixed_now;
  g_clock_sys.localtime = fixed_local;
  u4sys = &g_clock_sys;
  EXPECT_EQ(eval("DTOS(DATE())", e4vary).bytes, "19881231");  // the UTC day
  EXPECT_EQ(eval("DATE()", e4vary).number(), 2447527);
  EXPECT_EQ(eval("TIME()", e4vary).bytes, "00:30:05");  // the local clock
  // u4sys is global and points to the frozen clock until it is set back.
  u4sys = &u4sys_posix;
}

// The expression is parsed before cust is selected and evaluated after it: the sum must still be
// 3, and cust must stay selected.
TEST_F(EvalTest, RecordCountKeepsCurrentTable) {
  uint8_t* code = nullptr;
  ASSERT_GT(e4parse("RECCOUNT() + CUST->ID", &code), 0);
  d4select(cust);
  ASSERT_NE(e4vary(code), nullptr);
  EXPECT_EQ(e3getd(g_engine.work), 3.0);
  EXPECT_EQ(g_engine.current, cust);
  u4free(code);
}

}  // namespace

namespace {

using RoomTest = ExprTest;

// A text expression whose value is exactly k bytes: LONG fields and one constant.
std::string filler(int k) {
  std::string s;
  for (int i = 0; i < k / 100; i++) s += "LONG+";
  // The constant is added even when it is empty, because the text before it ends in a plus sign.
  // filler(2971) is 29 LONG fields and 71 x.
  return s + "'" + std::string(static_cast<size_t>(k % 100), 'x') + "'";
}

TEST_F(RoomTest, EveryOperationChecksItsRoomAtTheEndOfTheBuffer) {
  // Each expression is evaluated after a text that leaves exactly `fail` free bytes,
  // where its operation finds too little room (540, and nothing written past the work
  // buffer), and after one that leaves `pass` free bytes, where it goes through.
  struct Case {
    std::string expr;
    // STR(1, 30) fails with 29 free bytes and passes with 31, which hold 30 for the text and one
    // for the zero. Cases that start with a number or a computed date fail at 7 because a double
    // takes eight.
    int fail, pass;
    std::vector<int16_t> pass_errors;  // reports expected in the passing run
    std::string tail;                  // end of the passing result
  } cases[] = {
      {"IIF(.T., 'a', '')", 1, 3, {}, "a"},
      {"IIF(.F., '', 'b')", 1, 3, {}, "b"},
      {"IIF('' = '', 'a', '')", 1, 3, {}, "a"},
      {"IIF('' <> '', '', 'b')", 1, 3, {}, "b"},
      {"IIF('' # '', '', 'b')", 1, 3, {}, "b"},
      {"IIF('' > '', '', 'b')", 1, 3, {}, "b"},
      {"IIF('' < '', '', 'b')", 1, 3, {}, "b"},
      {"IIF('' >= '', 'a', '')", 1, 3, {}, "a"},
      {"IIF('' <= '', 'a', '')", 1, 3, {}, "a"},
      {"IIF('' $ '', 'a', '')", 1, 3, {}, "a"},
      {"IIF(DELETED(), '', 'b')", 1, 3, {}, "b"},
      {"DEL()", 1, 2, {}, " "},
      {"UPPER('ab')", 2, 3, {}, "AB"},
      {"STR(1, 30)", 29, 31, {}, std::string(29, ' ') + "1"},
      {"TIME()", 7, 9, {}, ""},
      {"DTOS(DATE())", 7, 9, {}, ""},
      {"STR(VAL(''), 1)", 7, 24, {}, "0"},
      {"STR(RECNO(), 1)", 7, 24, {}, "1"},
      {"STR(RECCOUNT(), 1)", 7, 24, {}, "3"},
      // The room is checked before the text: too little room is 540, not 515.
      {"DTOS(STOD(''))", 7, 8, {515}, ""},
      {"DTOS(CTOD(''))", 7, 8, {515}, ""},
  };
  const int w = g_engine.work_size;
  for (const auto& c : cases) {
    rec.clear();
    // The brackets make the operation run on its own behind the filler, before the plus joins
    // both, so it starts with exactly the intended room.
    const std::string failing = filler(w - c.fail) + "+(" + c.expr + ")";
    EXPECT_EQ(eval(failing, e4vary).type, 0) << c.expr;
    EXPECT_EQ(rec.reports, (std::vector<Report>{{540, {failing}}})) << c.expr;
    EXPECT_EQ(g_engine.current, people) << c.expr;

    rec.clear();
    const std::string passing = filler(w - c.pass) + "+(" + c.expr + ")";
    Value v = eval(passing, e4vary);
    EXPECT_EQ(rec.numbers(), c.pass_errors) << c.expr;
    if (c.pass_errors.empty()) {
      EXPECT_EQ(v.type, 'C') << c.expr;
      ASSERT_GE(v.bytes.size(), c.tail.size()) << c.expr;
      EXPECT_EQ(v.bytes.substr(v.bytes.size() - c.tail.size()), c.tail) << c.expr;
    }
  }
}

}  // namespace

namespace {

// Compiled code by hand (no type check): n numeric constants 1, then n - 1 "+".
std::vector<uint8_t> sum_of_ones(int n, const std::string& text) {
  std::vector<uint8_t> b;
  // Code words have 16 bits, low byte first, so -1 is stored as FF FF.
  auto w = [&](int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  w(6);
  w(static_cast<int>(text.size()) + 1);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  w(-1);
  // All constants come before the first plus, so n values are pending at once.
  for (int i = 0; i < n; i++) {
    w(7);
    uint8_t d[8];
    u4putdouble(d, 1.0);
    b.insert(b.end(), d, d + 8);
  }
  for (int i = 1; i < n; i++) w(26);
  w(-1);
  return b;
}

TEST_F(RoomTest, EvaluationStackLimit) {
  // Eighteen pending values evaluate; a nineteenth leaves no entry for the next element.
  std::vector<uint8_t> eighteen = sum_of_ones(18, "eighteen");
  ASSERT_NE(e4vary(eighteen.data()), nullptr);
  EXPECT_EQ(e3getd(g_engine.work), 18.0);
  EXPECT_TRUE(rec.reports.empty());
  std::vector<uint8_t> nineteen = sum_of_ones(19, "nineteen");
  // Nineteen doubles take 152 bytes, far less than the work buffer, so this 540 comes from the
  // stack and not from lack of room.
  EXPECT_EQ(e4vary(nineteen.data()), nullptr);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{540, {"nineteen"}}}));
}

}  // namespace
