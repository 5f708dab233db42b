// dbtk list and seek: the three formats of a table of every field type (blank and
// damaged values, memo text from a memo file), CSV read back by python3-dbfread, JSON
// lines parsed, the --for, --fields and --index options, and seek finding every key.
#include <gtest/gtest.h>

#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::shell;

// Record 5 of the typed table names memo block 9, which T.DBT does not have. The listing still
// succeeds, shows the block number in place of the text and sends this line to standard error.
const std::string kMemoWarning = "dbtk: T.DBF: memo block 9 lies past the end of T.DBT or cannot be read\n";
// Long enough to show that CSV and JSON carry a memo in full, while the table format cuts it to
// seven characters and "...".
const std::string kLong = std::string(600, 'x');

// Runs list on the typed table and compares standard output byte for byte, so column widths, line
// ends and quoting are all part of what is fixed here. CSV lines end in CR LF, the other formats
// in LF.
TEST(DbtkList, EveryFormatOfEveryFieldType) {
  TempDir dir;
  dbtk_read::write_typed_table();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The formats treat damaged values differently. The amount ******** is kept in the table and CSV
  // but is null in JSON, while the date 20231301 stays as text in all three. A stored y reads true
  // in the table but stays y in CSV and "y" in JSON. The name byte 0x81 is a u with umlaut in the
  // default encoding, a control character in latin1, and passes through unchanged with --raw.
  const std::vector<Case> cases = {
      {{"list", "t"},
       "Record   NAME         AMOUNT BORN       OK    NOTE\n"
       "     1   Anna          12.50 1970-01-02 true  first memo\n"
       "     2   Ben, \"B\"      -3.00            false xxxxxxx...\n"
       "     3 * Clara               20231301\n"
       "     4   D\xC3\xBCrte      ******** 1999-12-31 true\n"
       "     5                  0.00 2000-02-29       9\n"
       "     6   Eve               7 2001x101   false first memo\n"},
      {{"list", "t", "--format", "csv", "--raw"},
       "_deleted,NAME,AMOUNT,BORN,OK,NOTE\r\n"
       ",Anna,12.50,1970-01-02,true,first memo\r\n"
       ",\"Ben, \"\"B\"\"\",-3.00,,false,\"" +
           kLong +
           "\r\nend, \"\"quoted\"\"\"\r\n"
           "*,Clara,,20231301,?,\r\n"
           ",D\x81rte,********,1999-12-31,y,\r\n"
           ",,0.00,2000-02-29,,9\r\n"
           ",Eve,7,2001x101,n,first memo\r\n"},
      {{"list", "t", "--format", "csv"},
       "_deleted,NAME,AMOUNT,BORN,OK,NOTE\r\n"
       ",Anna,12.50,1970-01-02,true,first memo\r\n"
       ",\"Ben, \"\"B\"\"\",-3.00,,false,\"" +
           kLong +
           "\r\nend, \"\"quoted\"\"\"\r\n"
           "*,Clara,,20231301,?,\r\n"
           ",D\xC3\xBCrte,********,1999-12-31,y,\r\n"
           ",,0.00,2000-02-29,,9\r\n"
           ",Eve,7,2001x101,n,first memo\r\n"},
      {{"list", "t", "--format", "jsonl"},
       "{\"_deleted\":false,\"NAME\":\"Anna\",\"AMOUNT\":12.50,\"BORN\":\"1970-01-02\",\"OK\":true,\"NOTE\":\"first "
       "memo\"}\n"
       "{\"_deleted\":false,\"NAME\":\"Ben, \\\"B\\\"\",\"AMOUNT\":-3.00,\"BORN\":null,\"OK\":false,\"NOTE\":\"" +
           kLong +
           "\\r\\nend, \\\"quoted\\\"\"}\n"
           "{\"_deleted\":true,\"NAME\":\"Clara\",\"AMOUNT\":null,\"BORN\":\"20231301\",\"OK\":\"?\",\"NOTE\":null}\n"
           "{\"_deleted\":false,\"NAME\":\"D\xC3\xBCrte\",\"AMOUNT\":null,\"BORN\":\"1999-12-31\",\"OK\":\"y\",\"NOTE\":"
           "null}\n"
           "{\"_deleted\":false,\"NAME\":\"\",\"AMOUNT\":0.00,\"BORN\":\"2000-02-29\",\"OK\":null,\"NOTE\":\"9\"}\n"
           "{\"_deleted\":false,\"NAME\":\"Eve\",\"AMOUNT\":7,\"BORN\":\"2001x101\",\"OK\":\"n\",\"NOTE\":\"first "
           "memo\"}\n"},
      {{"list", "t", "--format", "jsonl", "--encoding", "latin1", "--fields", "name", "--skip-deleted", "--for",
        "AMOUNT > 1 .OR. OK"},
       "{\"_deleted\":false,\"NAME\":\"Anna\"}\n{\"_deleted\":false,\"NAME\":\"D\xC2\x81rte\"}\n"
       "{\"_deleted\":false,\"NAME\":\"Eve\"}\n"},
      {{"list", "t", "--format", "csv", "--fields", "NOTE,name", "--memo-blocks", "--for", "NAME = \"Anna\""},
       "_deleted,NOTE,NAME\r\n,1,Anna\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The warning is due only when NOTE's text is read. Of the two cases with --fields, one leaves
    // NOTE out and the other asks for block numbers through --memo-blocks, so both must leave
    // standard error empty.
    const bool memo_text = std::find(c.args.begin(), c.args.end(), "--memo-blocks") == c.args.end() &&
                           std::find(c.args.begin(), c.args.end(), "--fields") == c.args.end();
    EXPECT_EQ(r.err, memo_text ? kMemoWarning : "");
  }
}

// Status 2 means that the options or expressions are wrong, status 1 that a file could not be
// opened. The test keeps the two apart and pins the message for each.
TEST(DbtkList, BadOptionsAndExpressionsAreUsageErrors) {
  TempDir dir;
  dbtk_read::write_typed_table();
  const std::string table = read_file("T.DBF");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The NAME expression is valid in itself and fails only because --for needs a logical result. An
  // unknown field in --fields also brings the usage lines, which the other cases do not.
  const std::vector<Case> cases = {
      {{"list", "t", "--for", "NAME"}, 2, "dbtk: --for: expression \"NAME\" gives a text, not a logical value\n"},
      {{"list", "t", "--for", "AMOUNT +"},
       2,
       "dbtk: --for: expression \"AMOUNT +\" is incomplete or names an unknown field: an operand is missing or cannot "
       "be read (error 580)\n"},
      {{"list", "t", "--fields", "NAME,NOSUCH"},
       2,
       "dbtk: T.DBF: no field is named \"NOSUCH\"\nUsage: dbtk list [OPTIONS] TABLE\nRun 'dbtk list --help' for its options.\n"},
      {{"list", "t", "--format", "jsonl", "--encoding", "klingon"},
       2,
       "dbtk: --encoding: unknown encoding \"klingon\" (try cp437, cp850 or latin1)\n"},
      {{"list", "nosuch"}, 1, "dbtk: nosuch: cannot be opened: NOSUCH.DBF does not exist (error 120)\n"},
      {{"list", "t", "--index", "nosuch"},
       1,
       "dbtk: nosuch: cannot be opened: NOSUCH.NDX does not exist (error 120)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file("T.DBF"), table);
  // T.DBT is the memo file written along with the table; a failed list must add nothing beside the
  // two.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "T.DBT"}));
}

// CSV and python3-dbfread agree on every value of the records dbfread lists (it leaves
// out deleted records and refuses damaged numbers and dates, so those are blanked).
TEST(DbtkList, CsvAgreesWithDbfread) {
  // The interpreter is looked up first, and an empty result skips the test instead of failing it
  // on machines without the module.
  const std::string python = dbtk_read::python_with_dbfread();
  if (python.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  TempDir dir;
  dbtk_read::write_typed_table();
  std::string table = read_file("T.DBF");
  // The header is 32 bytes, five field descriptors of 32 and one end byte, 193 in all. A record is
  // the deletion mark plus 10+8+8+1+10 bytes, 38 in all, so AMOUNT starts at offset 11, BORN at 19
  // and NOTE at 28.
  const size_t header = 32 + 32 * 5 + 1, length = 38;
  // Each replacement is exactly as long as its field, which keeps all later offsets valid. This
  // one lands at 193 + 3*38 + 11 = 318, the amount of the fourth record.
  table.replace(header + 3 * length + 11, 8, "        ");     // the asterisks
  table.replace(header + 5 * length + 19, 8, "        ");     // "2001x101"
  table.replace(header + 4 * length + 28, 10, "         2");  // the block past the end
  write_file("T.DBF", table);
  RunResult csv = dbtk({"list", "t", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  write_file("t.csv", csv.out);
  // The script drops deleted rows from the CSV, since dbfread does not list them, and prints a
  // line for each value that differs. In same(), bool is tested before int because Python counts
  // True and False as integers. zip stops at the shorter side, so the last line prints both the
  // number of pairs compared and the number of CSV rows.
  write_file("compare.py", R"(
import csv, dbfread, sys
rows = [r for r in csv.DictReader(open('t.csv', newline='', encoding='utf-8')) if r.pop('_deleted') == '']
def same(value, cell):
    if value is None: return cell == ''
    if isinstance(value, bool): return cell in (('true', 'y', 'Y', 't') if value else ('false', 'n', 'N', 'f'))
    if isinstance(value, (int, float)): return cell != '' and float(cell) == value
    if hasattr(value, 'isoformat'): return value.isoformat() == cell
    return value.rstrip(' ') == cell
n = 0
for record, row in zip(dbfread.DBF('T.DBF', encoding='cp437'), rows):
    for name, value in record.items():
        if not same(value, row[name]): print('differ', name, repr(value), repr(row[name]))
    n += 1
print(n, len(rows))
)");
  RunResult r = shell("timeout 60 " + python + " compare.py");
  EXPECT_EQ(r.status, 0) << r.err;
  // Five of the six records are not deleted. Any "differ" line, or a record missing on either
  // side, changes this output.
  EXPECT_EQ(r.out, "5 5\n");
}

// Has Python's json module parse each line by itself. A line break in a memo that was not escaped
// would split an object and make the parse fail.
TEST(DbtkList, JsonLinesParse) {
  TempDir dir;
  dbtk_read::write_typed_table();
  for (const char* encoding : {"cp437", "cp850", "latin1"}) {
    RunResult j = dbtk({"list", "t", "--format", "jsonl", "--encoding", encoding});
    ASSERT_EQ(j.status, 0);
    write_file("t.jsonl", j.out);
    RunResult r = shell(
        "timeout 60 python3 -c 'import json,sys; print(sum(1 for l in open(\"t.jsonl\", encoding=\"utf-8\") "
        "if isinstance(json.loads(l), dict)))'");
    // All six records count, because without --skip-deleted the deleted one is listed too.
    EXPECT_EQ(r.out, "6\n") << r.err;
  }
}

// The index order of list, and seek finding every key of a built index (and nothing
// for keys that are not there).
TEST(DbtkSeek, FindsEveryKeyOfTheIndex) {
  TempDir dir;
  std::vector<std::string> records;
  // The multiplier 37 scatters 300 records over the 101 keys K000 to K100. Numbers 0 to 97 modulo
  // 101 come up three times and 98 to 100 twice, so K091, K027 and K064 have two records and the
  // other keys three.
  for (int i = 0; i < 300; i++) {
    char r[40];
    // Each record is 10+6+8 = 24 characters, which fits r with its terminator. Every fifth record
    // has a blank date, leaving 240 with 20010501.
    std::snprintf(r, sizeof r, "K%03d      %s%s", (i * 37) % 101, ixtest::num(std::to_string(i % 17), 6).c_str(),
                  i % 5 == 0 ? "        "
                             : "2001050"
                               "1");
    records.push_back(r);
  }
  write_file("S.DBF", ixtest::table_bytes({{"K", 'C', 10, 0}, {"N", 'N', 6, 0}, {"D", 'D', 8, 0}}, records));
  ASSERT_EQ(dbtk({"index", "s", "k", "K"}).status, 0);
  ASSERT_EQ(dbtk({"index", "s", "n", "N"}).status, 0);
  ASSERT_EQ(dbtk({"index", "s", "d", "D"}).status, 0);
  // Listing through the index must give key order, not record order. Only K is printed, so the
  // order among records with equal keys does not affect the comparison.
  RunResult listed = dbtk({"list", "s", "--index", "k", "--format", "csv", "--fields", "K"});
  ASSERT_EQ(listed.status, 0);
  std::string expected = "_deleted,K\r\n";
  std::vector<std::string> sorted;
  // The first four characters are enough, as the rest of K is blanks and CSV output leaves
  // trailing blanks out.
  for (int i = 0; i < 300; i++) sorted.push_back(records[static_cast<size_t>(i)].substr(0, 4));
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& k : sorted) expected += "," + k + "\r\n";
  EXPECT_EQ(listed.out, expected);
  for (int k = 0; k < 101; k++) {
    char key[8];
    std::snprintf(key, sizeof key, "K%03d", k);
    int want = 0;
    // Counts the matches straight from the records, so the expected number does not depend on the
    // index under test.
    for (const std::string& r : records) want += r.compare(0, 4, key) == 0;
    RunResult r = dbtk({"seek", "s", "k", key, "--format", "csv", "--fields", "K"});
    EXPECT_EQ(r.status, want ? 0 : 1) << key;
    // A seek that finds something prints the CSV head line and one line per record; one that finds
    // nothing prints no head line either.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), want ? want + 1 : 0) << key;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    long lines;
  };
  // Expected lines include the head line. N is i % 17, and 300 = 17*17 + 11, so the values 0 to 10
  // occur 18 times and 16 occurs 17 times. 16 and 16.0 are the same number and must find the same
  // records, as must the two spellings of the date.
  const std::vector<Case> cases = {
      {{"seek", "s", "k", "K00"}, 1, 0},                   // a whole key, not a prefix
      {{"seek", "s", "k", "K00", "--prefix"}, 0, 1 + 30},  // K000..K009: 3 records each
      {{"seek", "s", "k", "K0000000000"}, 1, 0},           // longer than the key
      {{"seek", "s", "n", "16"}, 0, 1 + 17},
      {{"seek", "s", "n", "16.0"}, 0, 1 + 17},
      {{"seek", "s", "n", "17"}, 1, 0},
      {{"seek", "s", "d", "2001-05-01"}, 0, 1 + 240},
      {{"seek", "s", "d", "20010501"}, 0, 1 + 240},
      {{"seek", "s", "d", "20010502"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "csv"});
    RunResult r = dbtk(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.lines);
  }
  // A key that cannot be a value of the index's type, or --prefix on a numeric index, gives status
  // 2. That separates it from status 1, a proper key that is not there.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"seek", "s", "n", "x1"},
                                              {"seek", "s", "d", "2001-13-01"},
                                              {"seek", "s", "n", "1", "--prefix"}}) {
    RunResult r = dbtk(bad);
    EXPECT_EQ(r.status, 2) << bad[3];
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

namespace {

// Each command's help names every argument and option, on standard output with status 0.
TEST(DbtkReadHelp, EveryOptionIsDocumented) {
  TempDir dir;
  // The first word of each row is the command; the rest are texts its help must contain.
  const std::vector<std::vector<std::string>> cases = {
      {"list", "TABLE", "--index", "--format", "--fields", "--for", "--skip-deleted", "--encoding", "--memo-blocks"},
      {"seek", "TABLE", "INDEX", "KEY", "--prefix", "--format", "--fields", "--encoding", "--memo-blocks"},
      {"check", "TABLE", "INDEX"},
      {"index", "TABLE", "INDEX", "EXPRESSION", "--unique"},
      {"reindex", "TABLE", "INDEX"},
  };
  RunResult top = dbtk({"--help"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // The two blanks in front tie the match to the indented command list, so the name turning up
    // within a sentence is less likely to satisfy it.
    EXPECT_NE(top.out.find("  " + c[0]), std::string::npos);
    RunResult r = dbtk({c[0], "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (size_t i = 1; i < c.size(); i++) EXPECT_NE(r.out.find(c[i]), std::string::npos) << c[i];
  }
}

}  // namespace
