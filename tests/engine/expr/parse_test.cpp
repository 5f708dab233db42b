// Compiling expressions: the exact compiled bytes, the parser's readings and errors,
// and the type check's choice of rows and conversions.
#include <cstring>

#include "expr/expr.h"
#include "table/table.h"
#include "table_fixture.h"

namespace {

// Builds expected compiled code.
struct Code {
  std::vector<uint8_t> b;
  // Appends a 16-bit word, low byte first: 300 goes in as 44, 1 and -1 as 255, 255. Returning
  // *this lets a whole expected code be written as one chain.
  Code& w(int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    return *this;
  }
  // The header is row 6, the text length counting its zero byte, the text, the zero and the table
  // handle. For "-X" that is 2 + 2 + 2 + 1 + 2 = 9 bytes.
  Code& head(const std::string& text, int table) {
    w(6).w(static_cast<int>(text.size()) + 1);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return w(table);
  }
  // kind is the row that loads the field, so it also fixes the form of the value: BIRTH is row 3
  // while left as date text and row 2 once converted to a number.
  Code& field(int kind, int index, int table) { return w(kind).w(index).w(table); }
  Code& num(double v) {
    w(7);
    uint8_t d[8];
    u4putdouble(d, v);
    b.insert(b.end(), d, d + 8);
    return *this;
  }
  // A string constant uses row 6 like the header, but its length counts no closing zero and none
  // is stored.
  Code& text(const std::string& s) {
    w(6).w(static_cast<int>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // row is a position in e3rows, not a group number: 26 is "+" for two numbers, 29 is "+" for two
  // strings.
  Code& op(int row) { return w(row); }
  Code& end() { return w(-1); }
};

// Field indexes of PEOPLE and CUST.
enum { NAME, AMOUNT, BIRTH, FLAG, P, Q, R, X, A, B, DATE, LONG, COUNT, NOTES };
constexpr int CUST_NAME = 1;

// The elements after the header.
std::vector<uint8_t> body(const std::vector<uint8_t>& code) {
  // A failed compile gives an empty vector; it ends here, before the length word is read.
  if (code.size() < 4) return {};
  // The stored length already counts the zero byte, so only the three words for row, length and
  // table are added: "-X" skips 6 + 3 = 9 bytes.
  size_t skip = 6 + u4get16(code.data() + 2);
  return std::vector<uint8_t>(code.begin() + static_cast<ptrdiff_t>(skip), code.end());
}

using ParseTest = ExprTest;

// Elements stand in postfix order, so P+Q*R has row 34 before row 26. Powers group from the left:
// 2^3^2 is (2^3)^2, or 64. A leading .NOT. is emitted after the .AND. to its right and so negates
// the whole conjunction. The minus of -5 joins the constant, while -X becomes 0 - X. Parentheses
// tell the DATE() function from the DATE field.
TEST_F(ParseTest, CompiledBytes) {
  const int t = people, c = cust;
  struct Case {
    std::string text;
    Code expected;
  } cases[] = {
      {"P+Q*R", Code().head("P+Q*R", t).field(4, P, t).field(4, Q, t).field(4, R, t).op(34).op(26).end()},
      {"(P+Q)*R", Code().head("(P+Q)*R", t).field(4, P, t).field(4, Q, t).op(26).field(4, R, t).op(34).end()},
      {"-X", Code().head("-X", t).num(0).field(4, X, t).op(30).end()},
      {"-5", Code().head("-5", t).num(-5).end()},
      {".NOT. A .AND. B", Code().head(".NOT. A .AND. B", t).field(1, A, t).field(1, B, t).op(48).op(12).end()},
      {"A .AND. .NOT. B", Code().head("A .AND. .NOT. B", t).field(1, A, t).field(1, B, t).op(12).op(48).end()},
      {"CUST->NAME", Code().head("CUST->NAME", t).field(0, CUST_NAME, c).end()},
      {"'say \"hi\"'", Code().head("'say \"hi\"'", t).text("say \"hi\"").end()},
      {"P-Q-R", Code().head("P-Q-R", t).field(4, P, t).field(4, Q, t).op(30).field(4, R, t).op(30).end()},
      {"2^3^2", Code().head("2^3^2", t).num(2).num(3).op(13).num(2).op(13).end()},
      {"P**2", Code().head("P**2", t).field(4, P, t).num(2).op(14).end()},
      {"DATE", Code().head("DATE", t).field(3, DATE, t).end()},
      {"DATE()", Code().head("DATE()", t).op(55).end()},
      {".T.", Code().head(".T.", t).op(9).end()},
      {"DEL()", Code().head("DEL()", t).op(63).end()},
      {"DELE()", Code().head("DELE()", t).op(62).end()},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(compile(k.text), k.expected.b) << k.text;
    // The recorder is not cleared between cases, so a report from one case also fails the cases
    // after it.
    EXPECT_TRUE(rec.reports.empty()) << k.text;
    // CUST->NAME reads another table, yet the selection must be back on PEOPLE afterwards.
    EXPECT_EQ(g_engine.current, people) << k.text;
  }
}

// The pairs pin the defaults the parser fills in (STR gets 10 and 0, a missing SUBSTR length
// becomes 32767) and the rule that a function name needs four letters or its full spelling: UPPE
// works, UPP gives 570. A comma or closing parenthesis outside any open one ends the expression,
// and what follows is ignored.
TEST_F(ParseTest, Readings) {
  // Each text either fails with exactly the listed reports, or compiles to the same
  // elements as the second text.
  struct Case {
    std::string text;
    // Compared in order: an unknown field reports 270 from the lookup first and then 580 from the
    // parser.
    std::vector<int16_t> errors;
    // Only the elements are compared with this text, because the header holds each expression as
    // typed and would differ.
    std::string same_as;
  } cases[] = {
      {"X=5.AND.FLAG", {}, "X = 5 .AND. FLAG"},
      {"X.AND.FLAG", {270, 580}, ""},
      {"UPPE(NAME)", {}, "UPPER(NAME)"},
      {"upper ( name )", {}, "UPPER(NAME)"},
      {"UPP(NAME)", {570}, ""},
      {"STR(AMOUNT)", {}, "STR(AMOUNT,10,0)"},
      {"STR(AMOUNT,5)", {}, "STR(AMOUNT,5,0)"},
      {"SUBSTR(NAME,3)", {}, "SUBSTR(NAME,3,32767)"},
      {"SUBS(NAME,3)", {}, "SUBSTR(NAME,3,32767)"},
      {"DELE()", {}, "DELETED()"},
      {"UPPER(NAME, )", {580}, ""},
      {"UPPER(NAME,)", {}, "UPPER(NAME)"},
      {"SUBSTR(NAME,)", {595}, ""},
      {"", {580}, ""},
      {"   ", {580}, ""},
      {"NAME) + anything (", {}, "NAME"},
      {"NAME, more", {}, "NAME"},
      {"ABCDEFGHIJK", {580}, ""},
      {"NOSUCH", {270, 580}, ""},
      {"NOTES", {580}, ""},
      {"'open", {590}, ""},
      {"\"open'", {590}, ""},
      {"(NAME", {560}, ""},
      {"(NAME,NAME)", {560}, ""},
      {"UPPER(", {560}, ""},
      {"UPPER(NAME,", {560}, ""},
      {"UPPER(NAME", {520}, ""},
      {"UPPER(NAME NAME)", {575}, ""},
      {"NAME NAME", {575}, ""},
      {"NAME +", {580}, ""},
      {"NOSUCH->NAME", {500}, ""},
      {"ABCDEFGHIJ->NAME", {500}, ""},
      {"cust->name", {}, "CUST->NAME"},
      {"CUST->NOSUCH", {270, 580}, ""},
      {"1.5E3", {}, "1500"},
      {"1.5D3", {}, "1500"},
      {"x # 2", {}, "X <> 2"},
  };
  for (const auto& k : cases) {
    rec.clear();
    std::vector<uint8_t> code = compile(k.text);
    EXPECT_EQ(rec.numbers(), k.errors) << k.text;
    if (k.errors.empty()) {
      rec.clear();
      std::vector<uint8_t> other = compile(k.same_as);
      // Without this stop, two failed compiles would give two empty bodies and pass as equal.
      ASSERT_FALSE(other.empty()) << k.same_as;
      EXPECT_EQ(body(code), body(other)) << k.text;
    } else {
      EXPECT_TRUE(code.empty()) << k.text;
      // Every parser error names the whole expression (595 and 270 have texts of their own).
      const Report& last = rec.reports.back();
      if (last.number != 595) {
        EXPECT_EQ(last.texts, std::vector<std::string>{k.text}) << k.text;
      }
    }
    EXPECT_EQ(g_engine.current, people) << k.text;
  }
}

TEST_F(ParseTest, ErrorContexts) {
  EXPECT_TRUE(compile("UPPE(NAME, NAME)").empty());
  ASSERT_EQ(rec.reports.size(), 1u);
  // The report gives the table's full name UPPER although the text has the abbreviation UPPE.
  EXPECT_EQ(rec.reports[0], (Report{595, {"Expression", "UPPE(NAME, NAME)", "Function", "UPPER"}}));

  rec.clear();
  EXPECT_TRUE(compile("nosuch + 1").empty());
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[0], (Report{270, {"nosuch"}}));
  EXPECT_EQ(rec.reports[1], (Report{580, {"nosuch + 1"}}));

  rec.clear();
  EXPECT_EQ(f4ref(""), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{270, {}}}));

  // f4ref takes at most 10 characters up to a blank, upper-cased.
  EXPECT_EQ(f4ref("amount"), (static_cast<int32_t>(people) << 16) | AMOUNT);
  // The reference holds the table handle in the upper 16 bits and the field index in the lower 16,
  // so handle 1 with AMOUNT gives 0x10001.
  EXPECT_EQ(f4ref("AMOUNT junk"), (static_cast<int32_t>(people) << 16) | AMOUNT);
}

TEST_F(ParseTest, NoCurrentTable) {
  g_engine.current = -1;
  EXPECT_TRUE(compile("NAME").empty());
  // The field lookup reports the missing table itself, and the parser then adds its own 580 for
  // the expression.
  EXPECT_EQ(rec.reports, (std::vector<Report>{{240, {"When Calling 'f4ref()'"}}, {580, {"NAME"}}}));
  // An alias reaches an open table even then, and nothing stays selected afterwards.
  rec.clear();
  EXPECT_FALSE(compile("CUST->NAME + 'x'").empty());
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(g_engine.current, -1);
}

TEST_F(ParseTest, Capacities) {
  // 64 operator stack entries are the most: 64 open parentheses compile, 65 do not.
  auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  EXPECT_FALSE(compile(nested(64)).empty());
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_TRUE(compile(nested(65)).empty());
  EXPECT_EQ(rec.numbers(), std::vector<int16_t>{540});

  // Compiled code past the work size - 128 bytes.
  rec.clear();
  std::string big = "'" + std::string(2900, 'x') + "'";
  // The characters count twice, in the header text and as the constant: 2,909 header bytes, 2,904
  // for the constant and 2 for the end mark make 5,815.
  EXPECT_TRUE(compile(big).empty());
  EXPECT_EQ(rec.numbers(), std::vector<int16_t>{540});
}

// The parser's lookup gives the first row of a spelling; the check then settles on the row whose
// arguments fit. "#" starts at row 15 for strings and ends at row 17 for numbers. Field loads
// change to suit the row: BIRTH stays text (row 3) alone or under DTOS, but is loaded as a number
// (row 2) in BIRTH + 1 and YEAR.
TEST_F(ParseTest, TypeCheck) {
  rec.clear();
  EXPECT_TRUE(compile("NAME = BIRTH").empty());
  EXPECT_EQ(rec.reports, (std::vector<Report>{{550, {"Expression:", "NAME = BIRTH", "", "Function:", "="}}}));

  rec.clear();
  EXPECT_TRUE(compile("IIF(FLAG, 'A', 1)").empty());
  EXPECT_EQ(rec.reports, (std::vector<Report>{{550, {"Expression:", "IIF(FLAG, 'A', 1)", "", "Function:", "IIF"}}}));

  const int t = people;
  struct Case {
    std::string text;
    char type;
    Code expected;
  } cases[] = {
      {"DTOS(BIRTH) = '19880101'", 'L',
       Code().head("DTOS(BIRTH) = '19880101'", t).field(3, BIRTH, t).op(51).text("19880101").op(37).end()},
      {"IIF(FLAG, BIRTH, DATE)", 'd',
       Code().head("IIF(FLAG, BIRTH, DATE)", t).field(1, FLAG, t).field(2, BIRTH, t).field(2, DATE, t).op(67).end()},
      {"BIRTH + 1", 'd', Code().head("BIRTH + 1", t).field(2, BIRTH, t).num(1).op(28).end()},
      {"YEAR(BIRTH)", 'N', Code().head("YEAR(BIRTH)", t).field(2, BIRTH, t).op(60).end()},
      {"AMOUNT # 2", 'L', Code().head("AMOUNT # 2", t).field(4, AMOUNT, t).num(2).op(17).end()},
      {"AMOUNT = 2", 'L', Code().head("AMOUNT = 2", t).field(4, AMOUNT, t).num(2).op(38).end()},
      {"COUNT + 0", 'N', Code().head("COUNT + 0", t).field(4, COUNT, t).num(0).op(26).end()},
      {"BIRTH", 'D', Code().head("BIRTH", t).field(3, BIRTH, t).end()},
      {"AMOUNT", 'n', Code().head("AMOUNT", t).field(5, AMOUNT, t).end()},
      {"NAME - 'x'", 'C', Code().head("NAME - 'x'", t).field(0, NAME, t).text("x").op(33).end()},
  };
  for (const auto& k : cases) {
    rec.clear();
    EXPECT_EQ(compile(k.text), k.expected.b) << k.text;
    EXPECT_TRUE(rec.reports.empty()) << k.text;
    // e4type takes no argument and describes the latest compile, so it has to be called before
    // another one.
    EXPECT_EQ(e4type(), k.type) << k.text;
  }
}

// Parentheses keep each "+" from being applied until the innermost constant is read. Eighteen
// values may wait, the nineteenth gives 540. The operator stack is not what runs out: 18 plus
// signs and 18 parentheses are 36 entries, below its limit of 64.
TEST_F(ParseTest, PendingValues) {
  // 'a'+('a'+(...'a')) holds every constant pending at once before the first "+".
  auto chain = [](int n) {
    std::string s;
    // One opening per constant but the last: chain(3) is 'a'+('a'+('a')).
    for (int i = 1; i < n; i++) s += "'a'+(";
    return s + "'a'" + std::string(static_cast<size_t>(n - 1), ')');
  };
  EXPECT_FALSE(compile(chain(18)).empty());
  EXPECT_TRUE(rec.reports.empty());
  std::string nineteen = chain(19);
  EXPECT_TRUE(compile(nineteen).empty());
  EXPECT_EQ(rec.reports, (std::vector<Report>{{540, {nineteen}}}));
}

}  // namespace

namespace {

TEST_F(ParseTest, TypeCheckOfDamagedCode) {
  // The check names the expression of the compile in progress: compile one first.
  static const char text[] = "1";
  uint8_t* code = nullptr;
  ASSERT_GT(e4parse(text, &code), 0);
  // The compiled bytes can go, since the reports below need only the remembered expression "1".
  u4free(code);
  struct Case {
    // Elements alone, without a header. The check gets no length, so each list must close with the
    // -1 word.
    Code elements;
  } cases[] = {
      {Code().num(1).num(2).end()},  // two values left
      {Code().num(1).op(26).end()},  // "+" with one value
      {Code().end()},                // no value
  };
  for (auto& k : cases) {
    rec.clear();
    EXPECT_EQ(e4type_check(k.elements.b.data()), -1);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{950, {"e4type_check", "1"}}}));
  }
}

TEST_F(ParseTest, FieldAccess) {
  EXPECT_EQ(f4type(NAME, people), 'C');
  EXPECT_EQ(f4type(NOTES, people), 'M');
  // NOTES is the last field, so this is the first index out of range; it yields 0 and no type
  // letter.
  EXPECT_EQ(f4type(NOTES + 1, people), 0);
  EXPECT_EQ(f4type(-1, people), 0);
  EXPECT_EQ(f4type(0, -1), 0);
  // The deletion flag takes 1 byte and NAME takes 10, so AMOUNT starts at offset 11.
  EXPECT_EQ(f4ptr(AMOUNT, people), d3table(people)->record + 11);
  EXPECT_EQ(f4ptr(-1, people), nullptr);
  EXPECT_EQ(f4ptr(0, -1), nullptr);
  EXPECT_EQ(f4true(-1), 0);
}

}  // namespace
