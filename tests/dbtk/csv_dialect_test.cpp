// CSV the way spreadsheets write it: dialects (delimiter, decimal comma, date form,
// words of logicals, no head line, byte-order mark) appended and listed back to the
// same text; line ends and marks of the input; refusals with line and column, nothing
// written; wrong option values; every stored logical byte back through the raw CSV
// and the JSON lines; seek of the blank keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::make_table;
using dbtk_write::records_of;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kFields = {"NAME C 8", "AMOUNT N 8 2", "BORN D", "OK L"};

// The text list writes in a dialect is the text append reads in it: a dialect's CSV
// appended to an empty table and listed with the same options comes back unchanged.
TEST(DbtkCsvDialect, AppendedAndListedBackToTheSameText) {
  struct Case {
    std::vector<std::string> options;
    std::string text;
  };
  const Case cases[] = {
      {{"--delimiter", ";", "--decimal-comma", "--date-format", "%d.%m.%Y", "--true", "WAHR", "--false", "FALSCH"},
       "_deleted;NAME;AMOUNT;BORN;OK\r\n"
       ";M\xFCller;1234,50;31.12.2026;WAHR\r\n"
       "*;\"a;b\";-0,50;29.02.2000;FALSCH\r\n"
       ";a,b;;;\r\n"
       ";\" x\";7,00;01.01.0001;Y\r\n"},
      {{"--delimiter", "tab", "--date-format", "%m/%d/%Y", "--true", "J", "--false", "N"},
       "_deleted\tNAME\tAMOUNT\tBORN\tOK\r\n\t\"a\tb\"\t1.25\t12/31/1999\tJ\r\n\ta;b\t-3.00\t02/01/2024\tN\r\n"},
      {{"--delimiter", "|", "--date-format", "%Y%m%d"}, "_deleted|NAME|AMOUNT|BORN|OK\r\n|\"x|y\"|0.50|20240229|true\r\n"},
      {{"--delimiter", "\\t", "--no-header"}, "\tx\t1.00\t2024-01-02\tfalse\r\n*\ty\t\t\t?\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1] + " " + c.text);
    TempDir dir;
    make_table("T", kFields);
    write_file("in.csv", c.text);
    const bool headless = c.options.back() == "--no-header";
    const std::vector<std::string> columns = {"--fields", "_deleted,NAME,AMOUNT,BORN,OK"};
    RunResult a = dbtk(joined(joined({"append", "T", "--raw", "--quiet", "--csv", "in.csv"}, c.options),
                              headless ? columns : std::vector<std::string>{}));
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, "");
    RunResult l = dbtk(joined({"list", "T", "--format", "csv", "--raw"}, c.options));
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, c.text);
  }
  // The byte-order mark a spreadsheet wants, and reads back (here from standard input).
  TempDir dir;
  make_table("T", kFields);
  RunResult a = dbtk({"append", "T", "-", "--delimiter", ";", "--decimal-comma"}, "\xEF\xBB\xBFNAME;AMOUNT\r\nx;2,5\r\n");
  ASSERT_EQ(a.status, 0) << a.err;
  RunResult l = dbtk({"list", "T", "--format", "csv", "--fields", "NAME,AMOUNT", "--delimiter", ";", "--decimal-comma",
                      "--bom"});
  EXPECT_EQ(l.out, "\xEF\xBB\xBF_deleted;NAME;AMOUNT\r\n;x;2,50\r\n");
}

// How input is read: line ends of every kind, a byte-order mark, words of logicals in
// any case; and what does not fit the dialect, said with file, line and field or
// column (control characters escaped), with nothing written.
TEST(DbtkCsvDialect, ReadingAndRefusals) {
  struct Case {
    std::vector<std::string> options;
    std::string text;
    std::vector<std::string> records;  // the stored records (after the deletion mark)
    std::string err;                   // when refused: standard error
  };
  const std::string head = "NAME,AMOUNT,BORN,OK";
  // A record of kFields: each value padded to its field.
  const auto rec = [](std::string name, std::string amount, std::string born, std::string ok) {
    name.resize(8, ' ');
    return name + std::string(8 - amount.size(), ' ') + amount + born + std::string(8 - born.size(), ' ') +
           (ok.empty() ? " " : ok);
  };
  const Case cases[] = {
      {{}, head + "\ra,1,20240101,T\rb,2,,\r", {rec("a", "1.00", "20240101", "T"), rec("b", "2.00", "", "")}, ""},
      {{}, head + "\r\na,1,,\r\n\"b\rc\",2,,\r\n", {rec("a", "1.00", "", ""), rec("b\rc", "2.00", "", "")}, ""},
      {{}, "\xEF\xBB\xBF" + head + "\na,1,,\n", {rec("a", "1.00", "", "")}, ""},
      {{"--true", "WAHR", "--true", "J", "--false", "falsch"},
       "OK\nwahr\nj\nFALSCH\nY\n\n",
       {rec("", "", "", "T"), rec("", "", "", "T"), rec("", "", "", "F"), rec("", "", "", "Y"), rec("", "", "", "")},
       ""},
      {{"--decimal-comma"}, "AMOUNT\n\"-1,5\"\n", {rec("", "-1.50", "", "")}, ""},
      {{"--no-header", "--fields", "OK, name"}, "T,x\n", {rec("x", "", "", "T")}, ""},
      // Refusals.
      {{}, "AMOUNT\n\"1,5\"\n", {}, "dbtk: in.csv:2: AMOUNT: \"1,5\" has a comma: write the decimals after a point, or give --decimal-comma\n"},
      {{"--decimal-comma"}, "AMOUNT\n1.5\n", {},
       "dbtk: in.csv:2: AMOUNT: \"1.5\" has a decimal point: with --decimal-comma write the decimals after a comma\n"},
      {{"--date-format", "%d.%m.%Y"}, "BORN\n31.12.26\n30.02.2000\n2000-01-01\n", {},
       "dbtk: in.csv:2: BORN: \"31.12.26\" is ambiguous: its year must have four digits, as in %d.%m.%Y\n"
       "dbtk: in.csv:3: BORN: \"30.02.2000\" is not a date of the calendar\n"
       "dbtk: in.csv:4: BORN: \"2000-01-01\" is not a date in the form %d.%m.%Y\n"},
      {{"--date-format", "%Y%m%d"}, "BORN\n2024011\n", {},
       "dbtk: in.csv:2: BORN: \"2024011\" is not a date in the form %Y%m%d\n"},
      {{"--true", "WAHR"}, "OK\nja\n", {}, "dbtk: in.csv:2: OK: \"ja\" is not a logical value: write WAHR or false\n"},
      {{}, std::string("NAME\n\"a\0b\"\n", 11), {},
       "dbtk: in.csv:2: NAME: the value holds a zero byte (\\x00), which a character field cannot store\n"},
      {{}, "AMOUNT\n\"1\r2\"\n", {}, "dbtk: in.csv:2: AMOUNT: \"1\\r2\" is not a number\n"},
      {{}, std::string("NAME,N\0X,,OK\n", 13), {},
       "dbtk: in.csv:1: N\\x00X (column 2): the table has no field of this name\n"
       "dbtk: in.csv:1: column 3 has no name\n"},
      {{"--delimiter", ";"}, "NAME;OK\n\"x\"y;T\n", {},
       "dbtk: in.csv:2: column 1: a quoted value is followed by other text before the next semicolon\n"},
      {{}, "NAME\ra\r\"b\r", {}, "dbtk: in.csv:3: column 1: a quoted value opened on line 3 is never closed\n"},
      {{"--no-header", "--fields", "NAME,OK"}, "x\n", {},
       "dbtk: in.csv:1: the line has 1 value; --fields names 2 fields\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    make_table("T", kFields);
    const std::string before = read_file("T.DBF");
    write_file("in.csv", c.text);
    RunResult r = dbtk(joined({"append", "T", "--quiet", "--csv", "in.csv"}, c.options));
    EXPECT_EQ(r.err, c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(read_file("T.DBF") == before);
      continue;
    }
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> want;
    for (const std::string& record : c.records) want.push_back(" " + record);
    EXPECT_EQ(records_of(read_file("T.DBF")), want);
  }
}

// A wrong value of a dialect option is a usage error that names the option.
TEST(DbtkCsvDialect, WrongOptionValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"list", "T", "--format", "csv", "--delimiter", "x"}, "dbtk: --delimiter: \"x\" is no delimiter: give , ; | or tab"},
      {{"list", "T", "--format", "csv", "--delimiter", ";;"}, "dbtk: --delimiter: \";;\" is no delimiter: give , ; | or tab"},
      {{"append", "T", "--csv", "in.csv", "--delimiter", ""}, "dbtk: --delimiter: \"\" is no delimiter: give , ; | or tab"},
      {{"append", "T", "--csv", "in.csv", "--delimiter", "."}, "dbtk: --delimiter: \".\" is no delimiter: give , ; | or tab"},
      {{"list", "T", "--format", "csv", "--date-format", "%d.%m"},
       "dbtk: --date-format: \"%d.%m\" is no date form: it must hold each of %d, %m and %Y once (e.g. %d.%m.%Y, "
       "%m/%d/%Y, %Y%m%d)"},
      {{"append", "T", "--csv", "in.csv", "--date-format", "%d.%m.%y"},
       "dbtk: --date-format: \"%d.%m.%y\" is no date form: %y is no part of a date here (e.g. %d.%m.%Y, %m/%d/%Y, "
       "%Y%m%d)"},
      {{"list", "T", "--format", "csv", "--date-format", "%d%m%Y%"},
       "dbtk: --date-format: \"%d%m%Y%\" is no date form: it ends in a lone % (e.g. %d.%m.%Y, %m/%d/%Y, %Y%m%d)"},
      {{"list", "T", "--format", "csv", "--date-format", "%d1%m1%Y"},
       "dbtk: --date-format: \"%d1%m1%Y\" is no date form: \"1\" cannot stand between its parts"},
      {{"list", "T", "--format", "csv", "--delimiter", ";", "--date-format", "%d;%m;%Y"},
       "dbtk: --date-format: \"%d;%m;%Y\" is no date form: \";\" cannot stand between its parts"},
      {{"list", "T", "--format", "csv", "--true", "J", "--false", "j"}, "dbtk: --true, --false: \"J\" cannot mean both"},
      {{"append", "T", "--csv", "in.csv", "--true", ""}, "dbtk: --true: \"\" is no word: give letters without blanks around"},
      {{"append", "T", "--csv", "in.csv", "--false", "a,b"}, "dbtk: --false: \"a,b\" holds the delimiter, a quote or a line end"},
      {{"list", "T", "--delimiter", ";"},
       "dbtk: the options of the CSV dialect (--delimiter, --decimal-comma, --date-format, --true, --false, "
       "--no-header, --bom) need --format csv"},
      {{"append", "T", "--jsonl", "in.csv", "--decimal-comma"},
       "dbtk: append: the options of the CSV dialect (--delimiter, --decimal-comma, --date-format, --true, --false, "
       "--no-header, --fields) read CSV only"},
      {{"append", "T", "--csv", "in.csv", "--no-header"}, "dbtk: append: --no-header needs --fields naming the columns, in order"},
      {{"append", "T", "--csv", "in.csv", "--fields", "NAME"},
       "dbtk: append: --fields names the columns of a CSV without a head line: give --no-header too"},
      {{"append", "T", "--csv", "in.csv", "--no-header", "--fields", "NAME,NOPE"}, "dbtk: --fields: no field is named \"NOPE\""},
      {{"append", "T", "--csv", "in.csv", "--no-header", "--fields", "NAME,name"}, "dbtk: --fields: \"name\" is named twice"},
      {{"seek", "T", "X"}, "dbtk: seek: give a KEY, or --blank for the key of blank fields"},
      {{"seek", "T", "X", "a", "--blank"}, "dbtk: seek: give a KEY or --blank, not both"},
  };
  TempDir dir;
  make_table("T", kFields);
  ASSERT_EQ(dbtk({"index", "T", "X", "NAME"}).status, 0);
  const std::string before = read_file("T.DBF");
  write_file("in.csv", "NAME\nx\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(read_file("T.DBF") == before);
}

// Every byte a logical field can hold, one a record, comes back from the CSV of list
// through append --raw; the letters and "?" come back from the JSON lines too, Y and N
// as strings, so that nothing turns into T or F.
TEST(DbtkCsvDialect, EveryLogicalByteComesBack) {
  TempDir dir;
  make_table("T", {"OK L", "NAME C 3"});
  std::string t = read_file("T.DBF");
  t.pop_back();
  const std::string empty = t + "\x1A";
  for (int b = 0; b < 256; b++) t += std::string(" ") + static_cast<char>(b) + "abc";
  t += '\x1A';
  t.replace(4, 4, std::string{0, 1, 0, 0});  // 256 records
  write_file("T.DBF", t);
  RunResult listed = dbtk({"list", "T", "--format", "csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  write_file("listed.csv", listed.out);
  write_file("COPY.DBF", empty);
  RunResult r = dbtk({"append", "COPY", "--raw", "--csv", "listed.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "dbtk: COPY.DBF: appended 256 records\n");
  // The same bytes but for the date of last update, which is today's.
  const std::string copy = read_file("COPY.DBF");
  EXPECT_TRUE(copy.substr(0, 1) + copy.substr(4) == t.substr(0, 1) + t.substr(4));
  EXPECT_EQ(copy.substr(1, 3), dbtk_write::today_bytes());

  // JSON lines: the letters and the unknown value.
  make_table("J", {"OK L"});
  std::string j = read_file("J.DBF");
  j.pop_back();
  const std::string jempty = j + "\x1A";
  const std::string letters = "TFYNtfyn? ";
  for (char c : letters) j += std::string(" ") + c;
  j += '\x1A';
  j.replace(4, 4, std::string{static_cast<char>(letters.size()), 0, 0, 0});
  write_file("J.DBF", j);
  RunResult lines = dbtk({"list", "J", "--format", "jsonl"});
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out,
            "{\"_deleted\":false,\"OK\":true}\n{\"_deleted\":false,\"OK\":false}\n{\"_deleted\":false,\"OK\":\"Y\"}\n"
            "{\"_deleted\":false,\"OK\":\"N\"}\n{\"_deleted\":false,\"OK\":\"t\"}\n{\"_deleted\":false,\"OK\":\"f\"}\n"
            "{\"_deleted\":false,\"OK\":\"y\"}\n{\"_deleted\":false,\"OK\":\"n\"}\n{\"_deleted\":false,\"OK\":\"?\"}\n"
            "{\"_deleted\":false,\"OK\":null}\n");
  write_file("listed.jsonl", lines.out);
  write_file("JCOPY.DBF", jempty);
  r = dbtk({"append", "JCOPY", "--jsonl", "listed.jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string jcopy = read_file("JCOPY.DBF");
  EXPECT_TRUE(jcopy.substr(0, 1) + jcopy.substr(4) == j.substr(0, 1) + j.substr(4));
  EXPECT_EQ(jcopy.substr(1, 3), dbtk_write::today_bytes());

  // A zero byte in a character field is refused from JSON too, with line and field;
  // trailing ones of a stored field list as blanks.
  write_file("nul.jsonl", "{\"NAME\":\"x\"}\n{\"NAME\":\"a\\u0000\"}\n");
  write_file("COPY.DBF", empty);
  r = dbtk({"append", "COPY", "--jsonl", "nul.jsonl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: nul.jsonl:2: NAME: the value holds a zero byte (\\x00), which a character field cannot store\n");
  EXPECT_TRUE(read_file("COPY.DBF") == empty);
  std::string zeros = empty;
  zeros.replace(zeros.size() - 1, 1, std::string(" Ta\0\0\x1A", 6));
  zeros[4] = 1;
  write_file("COPY.DBF", zeros);
  RunResult l = dbtk({"list", "COPY", "--format", "csv"});
  EXPECT_EQ(l.out, "_deleted,OK,NAME\r\n,true,a\r\n");
}

// seek --blank finds the records whose key is that of blank fields: blank text, the
// blank date (also an empty key of a date index), and the number of a blank field.
TEST(DbtkCsvDialect, SeekReachesBlankKeys) {
  TempDir dir;
  make_table("T", kFields);
  write_file("in.csv", "NAME,AMOUNT,BORN\nb,1,20240101\n,,\na,2,\n,3,20240102\n");
  ASSERT_EQ(dbtk({"append", "T", "--csv", "in.csv"}).status, 0);
  for (const char* index : {"C NAME", "N AMOUNT", "D BORN"}) {
    const std::string kind_and_field = index;
    ASSERT_EQ(dbtk({"index", "T", kind_and_field.substr(0, 1), kind_and_field.substr(2)}).status, 0) << kind_and_field;
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"C", "--blank"}, "_deleted,NAME,AMOUNT,BORN\r\n,,,\r\n,,3.00,2024-01-02\r\n"},
      {{"C", ""}, "_deleted,NAME,AMOUNT,BORN\r\n,,,\r\n,,3.00,2024-01-02\r\n"},
      {{"N", "--blank"}, "_deleted,NAME,AMOUNT,BORN\r\n,,,\r\n"},
      {{"D", "--blank"}, "_deleted,NAME,AMOUNT,BORN\r\n,,,\r\n,a,2.00,\r\n"},
      {{"D", ""}, "_deleted,NAME,AMOUNT,BORN\r\n,,,\r\n,a,2.00,\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = dbtk(joined({"seek", "T"}, joined(c.args, {"--format", "csv", "--fields", "NAME,AMOUNT,BORN"})));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
