// dbtk append: each field type's rule for the bytes a value becomes (or the reason it
// is refused), bad input refused before anything is written, unique keys, the header
// count and end-of-file mark, and the round trip of listings back into a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "read_fixture.h"
#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;
using dbtk_write::make_table;

struct ValueCase {
  const char* field;  // definition line of the table's one field F
  const char* value;  // the CSV cell as written (quotes included when needed)
  const char* bytes;  // the stored field, or nullptr when refused
  const char* error;  // the reason after "dbtk: in.csv:2: F: "
  const char* option = nullptr;
};

TEST(DbtkAppend, EveryValueRule) {
  const ValueCase cases[] = {
      // Character: padded with blanks; too long refused unless cut on request.
      {"F C 5", "ab", "ab   ", nullptr},
      {"F C 5", "\" a b\"", " a b ", nullptr},
      {"F C 5", "abcde", "abcde", nullptr},
      {"F C 5", "abcdef", nullptr, "the value is 6 characters long; the field holds 5 (--truncate cuts it)"},
      {"F C 5", "abcdef", "abcde", nullptr, "--truncate"},
      {"F C 5", "", "     ", nullptr},
      {"F C 3", "\xC3\xA9t\xC3\xA9", "\x82t\x82", nullptr},  // UTF-8 in, cp437 stored
      {"F C 3", "\xE2\x82\xAC", nullptr, "\"\xE2\x82\xAC\" cannot be written in cp437"},
      {"F C 3", "\xFF", nullptr,
       "the value is not UTF-8 text at byte 1 (a CSV that 'dbtk list --raw' wrote holds the table's own bytes: "
       "append it with --raw)"},
      // --raw: the bytes as they are, also those that would read as UTF-8.
      {"F C 3", "\xFF\x82", "\xFF\x82 ", nullptr, "--raw"},
      {"F C 3", "\xC3\xA9", "\xC3\xA9 ", nullptr, "--raw"},
      {"F C 2", "\x81\x82\x83", nullptr, "the value is 3 characters long; the field holds 2 (--truncate cuts it)",
       "--raw"},
      // Numeric: right-aligned, rounded half away from zero, never the asterisk row.
      {"F N 6 2", "1.5", "  1.50", nullptr},
      {"F N 6 2", "1.005", "  1.01", nullptr},
      {"F N 6 2", "-1.005", " -1.01", nullptr},
      {"F N 6 2", "1.004999", "  1.00", nullptr},
      {"F N 6 2", "-0.004", "  0.00", nullptr},
      {"F N 6 2", "999.994", "999.99", nullptr},
      {"F N 6 2", "999.995", nullptr,
       "\"999.995\" does not fit: it takes 7 characters with 2 decimals; the field holds 6"},
      {"F N 6 2", "-99.99", "-99.99", nullptr},
      {"F N 6 2", "-999.99", nullptr,
       "\"-999.99\" does not fit: it takes 7 characters with 2 decimals; the field holds 6"},
      {"F N 6 2", " +7 ", "  7.00", nullptr},
      {"F N 6 2", ".5", "  0.50", nullptr},
      {"F N 6 2", "1e2", "100.00", nullptr},
      {"F N 6 2", "12.5E-1", "  1.25", nullptr},
      {"F N 6 2", "007", "  7.00", nullptr},
      {"F N 3 2", "0.5", ".50", nullptr},
      {"F N 4 2", "-0.5", "-.50", nullptr},
      {"F N 4 0", "2.5", "   3", nullptr},
      {"F N 4 0", "-2.5", "  -3", nullptr},
      {"F N 4 0", "9999.4", "9999", nullptr},
      {"F N 4 0", "9999.5", nullptr,
       "\"9999.5\" does not fit: it takes 5 characters with 0 decimals; the field holds 4"},
      {"F N 6 2", "", "      ", nullptr},
      {"F N 6 2", "\"1,5\"", nullptr, "\"1,5\" has a comma: write the decimals after a point, or give --decimal-comma"},
      {"F N 6 2", "abc", nullptr, "\"abc\" is not a number"},
      {"F N 6 2", "1e", nullptr, "\"1e\" is not a number"},
      {"F N 6 2", ".", nullptr, "\".\" is not a number"},
      // Date: two spellings of a date of the calendar.
      {"F D", "2024-02-29", "20240229", nullptr},
      {"F D", "20000229", "20000229", nullptr},
      {"F D", "0001-01-01", "00010101", nullptr},
      {"F D", "", "        ", nullptr},
      {"F D", "2023-02-29", nullptr, "\"2023-02-29\" is not a date of the calendar"},
      {"F D", "19000229", nullptr, "\"19000229\" is not a date of the calendar"},
      {"F D", "2024-13-01", nullptr, "\"2024-13-01\" is not a date of the calendar"},
      {"F D", "2024-04-31", nullptr, "\"2024-04-31\" is not a date of the calendar"},
      {"F D", "0000-01-01", nullptr, "\"0000-01-01\" is not a date of the calendar"},
      {"F D", "2024-1-01", nullptr, "\"2024-1-01\" is not a date: write YYYY-MM-DD or YYYYMMDD"},
      {"F D", "24-01-01", nullptr, "\"24-01-01\" is not a date: write YYYY-MM-DD or YYYYMMDD"},
      // Logical: letters as written, the words as T and F, "?" the unknown value.
      {"F L", "T", "T", nullptr},
      {"F L", "f", "f", nullptr},
      {"F L", "Y", "Y", nullptr},
      {"F L", "n", "n", nullptr},
      {"F L", "TRUE", "T", nullptr},
      {"F L", "false", "F", nullptr},
      {"F L", "?", "?", nullptr},
      {"F L", "", " ", nullptr},
      {"F L", "yes", nullptr, "\"yes\" is not a logical value: write T, F, Y, N, true or false"},
      {"F L", "x", nullptr, "\"x\" is not a logical value: write T, F, Y, N, true or false"},
      // --raw: any single byte as it is, as a listing wrote it.
      {"F L", "x", "x", nullptr, "--raw"},
      {"F L", "0", "0", nullptr, "--raw"},
      {"F L", "\"\t\"", "\t", nullptr, "--raw"},
      {"F L", "true", "T", nullptr, "--raw"},
      {"F L", "xy", nullptr, "\"xy\" is not a logical value: write T, F, Y, N, true or false", "--raw"},
      // Control characters of a refused value show escaped.
      {"F N 6 2", "\"1\r2\"", nullptr, "\"1\\r2\" is not a number"},
      // Memo: the text goes to the memo file, the field names its first block.
      {"F M", "text", "         1", nullptr},
      {"F M", "", "          ", nullptr},
      {"F M", "a\x1A", nullptr, "a memo cannot hold the byte 0x1A (it ends the memo in the file)"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value);
    TempDir dir;
    make_table("T", {c.field});
    const std::string before = read_file("T.DBF");
    write_file("in.csv", csv("F", {c.value}));
    std::vector<std::string> args = {"append", "T", "--csv", "in.csv"};
    if (c.option) args.push_back(c.option);
    RunResult r = dbtk(args);
    const std::string after = read_file("T.DBF");
    if (c.bytes) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "dbtk: T.DBF: appended 1 record\n");
      ASSERT_EQ(dbtk_write::records_of(after).size(), 1u);
      EXPECT_EQ(dbtk_write::records_of(after)[0], std::string(" ") + c.bytes);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("dbtk: in.csv:2: F: ") + c.error + "\n");
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(r.out, "");
  }
}

// Input that cannot be read as rows: said with file and line; nothing written.
TEST(DbtkAppend, BadInputWritesNothing) {
  struct Case {
    const char* option;
    const char* input;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"--csv", "NAME,AMOUNT\nx,1,2\n", 1, "dbtk: in:2: the line has 3 values; the first line names 2 fields\n"},
      {"--csv", "NAME,AMOUNT\nx\n", 1, "dbtk: in:2: the line has 1 value; the first line names 2 fields\n"},
      {"--csv", "NAME,CITY\nx,y\n", 1, "dbtk: in:1: CITY (column 2): the table has no field of this name\n"},
      {"--csv", "NAME,name\nx,y\n", 1, "dbtk: in:1: name (column 2): the field is named twice in the first line\n"},
      {"--csv", "NAME\n\"x\ny\n", 1, "dbtk: in:2: column 1: a quoted value opened on line 2 is never closed\n"},
      {"--csv", "NAME\n\"x\"y\n", 1, "dbtk: in:2: column 1: a quoted value is followed by other text before the next comma\n"},
      {"--csv", "", 1, "dbtk: in: is empty: its first line must name the fields\n"},
      {"--csv", "_deleted,NAME\nD,x\n", 1,
       "dbtk: in:2: _deleted: \"D\" is no deletion mark: write * or leave it empty\n"},
      {"--jsonl", "{\"NAME\":\"x\"}\n{\"NAME\":\n", 1, "dbtk: in:2: malformed JSON at byte 9\n"},
      {"--jsonl", "[1]\n", 1, "dbtk: in:1: the line holds no JSON object\n"},
      {"--jsonl", "{\"CITY\":\"x\"}\n", 1, "dbtk: in:1: CITY: the table has no field of this name\n"},
      {"--jsonl", "{\"AMOUNT\":\"1\",\"NAME\":7}\n", 1,
       "dbtk: in:1: NAME: a JSON number cannot be written to a C field\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    make_table("T", {"NAME C 4", "AMOUNT N 5 1"});
    const std::string before = read_file("T.DBF");
    write_file("in", c.input);
    RunResult r = dbtk({"append", "T", c.option, "in"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file("T.DBF"), before);
  }
}

TEST(DbtkAppend, StandardInputIsNamedInMessages) {
  TempDir dir;
  make_table("T", {"NAME C 4"});
  const std::string before = read_file("T.DBF");
  RunResult r = dbtk({"append", "T", "-"}, "NAME\nabcdef\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: stdin:2: NAME: the value is 6 characters long; the field holds 4 (--truncate cuts it)\n");
  EXPECT_EQ(read_file("T.DBF"), before);
}

TEST(DbtkAppend, UsageErrors) {
  TempDir dir;
  make_table("T", {"NAME C 4"});
  write_file("in", "NAME\nx\n");
  const std::vector<std::vector<std::string>> cases = {
      {"append", "T"},       {"append", "T", "--csv", "in", "--jsonl", "in"}, {"append", "T", "--csv", "in", "-"},
      {"append", "T", "in"}, {"append", "T", "-", "--encoding", "klingon"},
  };
  for (const auto& args : cases) {
    RunResult r = dbtk(args, "NAME\nx\n");
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err.rfind("dbtk: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")).size(), 0u);
}

// Standard input, JSON lines, fields in any order and missing ones blank, the header
// counting the records after them and the end-of-file mark after the last.
TEST(DbtkAppend, CountsRecordsAndMarksTheEnd) {
  TempDir dir;
  make_table("T", {"NAME C 4", "AMOUNT N 5 1", "OK L"});
  RunResult a = dbtk({"append", "T", "-"}, "AMOUNT,NAME\n1.25,ab\n,cd\n");
  ASSERT_EQ(a.status, 0) << a.err;
  write_file("in.jsonl", "{\"NAME\":\"ef\",\"OK\":true,\"_deleted\":true}\n\n{\"AMOUNT\":-2}\n");
  RunResult b = dbtk({"append", "T", "--jsonl", "in.jsonl"});
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string t = read_file("T.DBF");
  EXPECT_EQ(dbtk_write::header_count(t), 4u);
  EXPECT_EQ(t.size(), dbtk_write::header_length(t) + 4 * 11 + 1);
  EXPECT_EQ(t.back(), '\x1A');
  EXPECT_EQ(dbtk_write::records_of(t),
            std::vector<std::string>({" ab    1.3 ", " cd        ", "*ef       T", "      -2.0 "}));
}

// More than 20 bad values: the first 20 said, then the count; nothing written, the
// indexes included.
TEST(DbtkAppend, BadValueAmongManyLeavesEveryFileAsItWas) {
  TempDir dir;
  make_table("T", {"NAME C 8", "AMOUNT N 8 2"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
  write_file("seed.csv", csv("NAME,AMOUNT", {"seed,1"}));
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "seed.csv"}).status, 0);
  const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX"), amounts = read_file("AMOUNTS.NDX");

  std::vector<std::string> rows;
  for (int i = 2; i <= 10000; i++)
    rows.push_back("n" + std::to_string(i) + "," + (i == 5000 ? "12x" : std::to_string(i)));
  write_file("big.csv", csv("NAME,AMOUNT", rows));
  RunResult r = dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "big.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: big.csv:5000: AMOUNT: \"12x\" is not a number\n");
  EXPECT_EQ(read_file("T.DBF"), table);
  EXPECT_EQ(read_file("NAMES.NDX"), names);
  EXPECT_EQ(read_file("AMOUNTS.NDX"), amounts);

  rows.clear();
  for (int i = 0; i < 25; i++) rows.push_back("n,x" + std::to_string(i));
  write_file("bad.csv", csv("NAME,AMOUNT", rows));
  r = dbtk({"append", "T", "--csv", "bad.csv"});
  EXPECT_EQ(r.status, 1);
  std::string expected;
  for (int i = 0; i < 20; i++)
    expected += "dbtk: bad.csv:" + std::to_string(i + 2) + ": AMOUNT: \"x" + std::to_string(i) + "\" is not a number\n";
  expected += "dbtk: bad.csv: 5 more problems not shown (25 in all)\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(read_file("T.DBF"), table);
}

// A key already in a unique index: the record goes in, without an entry there, and
// the count of such records is said once.
TEST(DbtkAppend, UniqueIndexKeepsTheFirstRecordOfEachKey) {
  TempDir dir;
  make_table("T", {"NAME C 4", "AMOUNT N 5 0"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME", "--unique"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
  write_file("in.csv", csv("NAME,AMOUNT", {"a,1", "b,2", "a,3", "c,4", "b,5", "a,6"}));
  RunResult r = dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dbtk: NAMES.NDX: 3 records have no entry in this unique index: its key was already there (the index "
            "keeps the first record of each key)\n"
            "dbtk: T.DBF: appended 6 records; kept 2 indexes\n");
  EXPECT_EQ(dbtk_write::header_count(read_file("T.DBF")), 6u);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  RunResult l = dbtk({"list", "T", "--index", "NAMES", "--format", "csv", "--fields", "AMOUNT"});
  EXPECT_EQ(l.out, "_deleted,AMOUNT\r\n,1\r\n,2\r\n,4\r\n");
}

// What list prints as CSV, appended to an empty copy of the table, gives the table back
// byte for byte: the sample table and a table of every writable type with deleted
// records, blanks, unknown logicals and numbers under 1. (JSON lines carry logicals as
// true, false and null, so they keep the values but not every stored letter.)
TEST(DbtkAppend, ListingsAppendBackToTheSameBytes) {
  TempDir dir;
  write_file("SAMPLE.DBF", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf"));
  make_table("TYPES", {"NAME C 12", "AMOUNT N 9 3", "SMALL N 4 2", "COUNT N 4 0", "BORN D", "OK L"});
  write_file("types.csv", csv("_deleted,NAME,AMOUNT,SMALL,COUNT,BORN,OK",
                              {",Anna,12.5,0.5,7,1970-01-02,T", "*,\" lead, comma\",-0.001,-.5,-999,,?",
                               ",\"say \"\"hi\"\"\",,,0,2000-02-29,y", ",,99999.999,9.99,9999,9999-12-31,f"}));
  ASSERT_EQ(dbtk({"append", "TYPES", "--csv", "types.csv"}).status, 0);
  for (const char* table : {"SAMPLE", "TYPES"}) {
    {
      const std::string format = "csv";
      SCOPED_TRACE(table);
      const std::string original = read_file(std::string(table) + ".DBF");
      std::string empty = original.substr(0, dbtk_write::header_length(original));
      empty.replace(4, 4, std::string(4, '\0'));
      write_file("COPY.DBF", empty + "\x1A");
      RunResult listed = dbtk({"list", table, "--format", format});
      ASSERT_EQ(listed.status, 0) << listed.err;
      write_file("listed", listed.out);
      RunResult r = dbtk({"append", "COPY", "--" + format, "listed"});
      ASSERT_EQ(r.status, 0) << r.err;
      // The same bytes but for the date of last update, which is today's.
      const std::string copy = read_file("COPY.DBF");
      EXPECT_TRUE(copy.substr(0, 1) + copy.substr(4) == original.substr(0, 1) + original.substr(4));
      EXPECT_EQ(copy.substr(1, 3), dbtk_write::today_bytes());
    }
  }
}

}  // namespace

namespace {

// Batches small beside the table are maintained record by record, large ones rebuild
// the indexes: both leave every index as a new build would, keys repeated many times
// and a unique index keeping the first record of each key.
TEST(DbtkAppend, SmallAndLargeBatchesLeaveIndexesAsBuilt) {
  TempDir dir;
  make_table("T", {"NAME C 8", "AMOUNT N 8 2"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "FIRSTS", "UPPER(NAME)", "--unique"}).status, 0);
  const std::vector<std::string> indexes = {"--index", "NAMES", "--index", "AMOUNTS", "--index", "FIRSTS"};
  auto append = [&](int first, int count, int names) {
    std::vector<std::string> rows;
    for (int i = first; i < first + count; i++)
      rows.push_back("n" + std::to_string(i % names) + "," + std::to_string(i % 97) + "." + std::to_string(i % 10));
    write_file("in.csv", csv("NAME,AMOUNT", rows));
    std::vector<std::string> args = {"append", "T", "--csv", "in.csv"};
    args.insert(args.end(), indexes.begin(), indexes.end());
    return dbtk(args);
  };
  RunResult r = append(0, 4000, 50);  // into an empty table: rebuilt
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("dbtk: FIRSTS.NDX: 3950 records have no entry", 0), 0u) << r.err;
  for (int batch = 0; batch < 4; batch++) {  // 100 beside 4,000 and more: maintained
    r = append(4000 + 100 * batch, 100, 60);
    EXPECT_EQ(r.status, 0);
    const int fresh = batch == 0 ? 10 : 0;  // names n50..n59 are new in the first batch
    EXPECT_EQ(r.err.rfind("dbtk: FIRSTS.NDX: " + std::to_string(100 - fresh) + " records have no entry", 0), 0u)
        << r.err;
  }
  EXPECT_EQ(dbtk_write::header_count(read_file("T.DBF")), 4400u);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS", "FIRSTS"}));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "NAMES", "NAME"));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "AMOUNTS", "AMOUNT"));
  RunResult firsts = dbtk({"list", "T", "--index", "FIRSTS", "--format", "csv", "--fields", "NAME"});
  EXPECT_EQ(std::count(firsts.out.begin(), firsts.out.end(), '\n'), 61);
}

}  // namespace

namespace {

// A table dbtk append wrote, read by an independent reader (python3-dbfread): every
// value as it was given, deleted records left out, the header's count its own.
TEST(DbtkAppend, DbfreadReadsWhatAppendWrote) {
  const std::string python = dbtk_read::python_with_dbfread();
  if (python.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  TempDir dir;
  make_table("T", {"NAME C 8", "AMOUNT N 7 2", "BORN D", "OK L"});
  write_file("in.csv", csv("_deleted,NAME,AMOUNT,BORN,OK",
                           {",Anna,1.005,1970-01-02,T", "*,gone,1,,", ",\"B, b\",-12,20000229,n", ",,,,"}));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "in.csv"}).status, 0);
  write_file("read.py", R"(
import dbfread
t = dbfread.DBF('T.DBF')
print(len(t))
for r in t: print(repr(dict(r)))
)");
  RunResult r = dbtk_read::shell("timeout 60 " + python + " read.py");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "3\n"
            "{'NAME': 'Anna', 'AMOUNT': 1.01, 'BORN': datetime.date(1970, 1, 2), 'OK': True}\n"
            "{'NAME': 'B, b', 'AMOUNT': -12.0, 'BORN': datetime.date(2000, 2, 29), 'OK': False}\n"
            "{'NAME': '', 'AMOUNT': None, 'BORN': None, 'OK': None}\n");
}

}  // namespace

namespace {

// The files of the working directory whose names begin with "dbtk-".
std::vector<std::string> leftovers() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("dbtk-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

// Input larger than the reading buffer, read twice as a stream: quoted values with
// commas, doubled quotes and line ends, CR LF and LF lines, blank values, rows that
// cross every buffer boundary; from a file and from standard input (copied to a
// temporary file that no way out of the command leaves behind) the same records, and
// from the same rows as JSON lines (with blank lines among them).
TEST(DbtkAppend, LargeInputReadsAsAStreamFromAFileAndFromStandardInput) {
  TempDir dir;
  std::string input = "NAME,NOTE\r\n", jsonl;
  std::vector<std::string> want;
  for (int i = 0; i < 20000; i++) {
    const std::string name = "n" + std::to_string(i);
    std::string note, cell, json;
    switch (i % 4) {
      case 0: note = "a,b"; cell = "\"a,b\""; json = "a,b"; break;
      case 1: note = "say \"x\""; cell = "\"say \"\"x\"\"\""; json = "say \\\"x\\\""; break;
      case 2: note = "two\nlines"; cell = "\"two\nlines\""; json = "two\\nlines"; break;
      default: note = ""; cell = ""; json = ""; break;
    }
    input += name + "," + cell + (i % 3 == 0 ? "\r\n" : "\n");
    jsonl += "{\"NAME\":\"" + name + "\",\"NOTE\":\"" + json + "\"}\n" + (i % 5 == 0 ? "\n" : "");
    note.resize(12, ' ');
    want.push_back(" " + (name + std::string(8 - name.size(), ' ')) + note);
  }
  ASSERT_GT(input.size(), 3u * 65536u);
  write_file("in.csv", input);
  make_table("A", {"NAME C 8", "NOTE C 12"});
  make_table("B", {"NAME C 8", "NOTE C 12"});
  RunResult a = dbtk({"append", "A", "--csv", "in.csv"});
  EXPECT_EQ(a.status, 0) << a.err;
  RunResult b = dbtk({"append", "B", "-"}, input);
  EXPECT_EQ(b.status, 0) << b.err;
  write_file("in.jsonl", jsonl);
  make_table("J", {"NAME C 8", "NOTE C 12"});
  RunResult j = dbtk({"append", "J", "--jsonl", "in.jsonl"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(dbtk_write::records_of(read_file("A.DBF")), want);
  EXPECT_EQ(dbtk_write::records_of(read_file("B.DBF")), want);
  EXPECT_EQ(dbtk_write::records_of(read_file("J.DBF")), want);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A problem in the last row of standard input: nothing written, nothing left.
  const std::string before = read_file("B.DBF");
  RunResult c = dbtk({"append", "B", "-"}, input + "toolongname,x\n");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "dbtk: stdin:25002: NAME: the value is 11 characters long; the field holds 8 (--truncate cuts it)\n");
  EXPECT_EQ(read_file("B.DBF"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
