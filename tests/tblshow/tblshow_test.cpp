// tblshow as a program: exact listings, the end of the field list, names and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "table_writer.h"
#include "tempdir.h"

using namespace tblfix;

namespace {

// Puts the program's path in front, so the tests pass just the arguments a user would type.
RunResult tblshow(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bin("tblshow")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

const char* const heads = "    NAME       TYPE LEN DEC\n    ---------- ---- --- ---\n";

// The field lines and the count line: everything after the column heads.
std::string field_part(const std::string& out) {
  // Cutting after the column heads lets tests of the field list ignore the header values. If the
  // heads are absent, the marker text makes the comparison fail with a readable reason.
  const size_t at = out.find(heads);
  return at == std::string::npos ? "<no column heads>" : out.substr(at + std::string(heads).size());
}

// Starts with the empty line that separates the count from the fields, so it can be added straight
// after the last field line.
std::string count_line(int n) { return "\n    Number of fields:  " + std::to_string(n) + "\n"; }

}  // namespace

TEST(Tblshow, OneFieldTableListsExactly) {
  TempDir dir;
  // The version and date in the listing come from the defaults of Header. The data offset is 32 +
  // 32 + 1 = 65, and the record size is the field's 20 bytes plus the deletion mark.
  write_file("X.DBF", new_table(Header{.record_length = 21}, {char_field("NAME", 20)}));
  RunResult r = tblshow({"X"});
  EXPECT_EQ(r.out,
            "Header for X.DBF\n"
            "    Dbf id:            3\n"
            "    Last update:       12/21/2026\n"
            "    Data offset:       65\n"
            "    Record size:       21\n"
            "    Number of records: 0\n"
            "\n"
            "Structure dump for X.DBF\n"
            "\n"
            "    NAME       TYPE LEN DEC\n"
            "    ---------- ---- --- ---\n"
            "    NAME       C     20\n"
            "\n"
            "    Number of fields:  1\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Tblshow, HeaderValuesArePrintedAsTheyStand) {
  TempDir dir;
  // Values no real table would have, to show that nothing is checked or corrected: month 0 and day
  // 99 are printed, year 255 becomes 1900 + 255 = 2155, and a record count with all bits set
  // appears as -1 because it is shown as a signed 32-bit number.
  Header h{.version = 131, .year = 255, .month = 0, .day = 99, .records = 0xFFFFFFFF};
  std::string file = new_table(h, {});
  // Set after the table is built, so these replace the lengths new_table() put there. The data
  // offset then points far past the end of the file, yet the listing ends normally with 0 fields.
  put16(file, 8, 65535);
  put16(file, 10, 40000);
  write_file("h.dbf", file);
  RunResult r = tblshow({"h"});
  EXPECT_EQ(r.out,
            "Header for h.dbf\n"
            "    Dbf id:            131\n"
            "    Last update:       0/99/2155\n"
            "    Data offset:       65535\n"
            "    Record size:       40000\n"
            "    Number of records: -1\n"
            "\n"
            "Structure dump for h.dbf\n"
            "\n"
            "    NAME       TYPE LEN DEC\n"
            "    ---------- ---- --- ---\n"
            "\n"
            "    Number of fields:  0\n");
  EXPECT_EQ(r.status, 0);
}

// Each case is the bytes after the 32-byte header and the listing they give.
struct FieldCase {
  const char* what;
  std::string after_header;
  std::string fields;
  int count;
};

TEST(Tblshow, FieldListEndsAtTheTerminatorOrAShortRead) {
  // Two ordinary slots of 32 bytes, combined below with different endings.
  const std::string name = char_field("NAME", 20);
  const std::string amount = descriptor("AMOUNT", 'N', 10, 2);
  // Record data of a table with records: two records of 32 bytes, the first of
  // which begins like a descriptor would.
  const std::string records = std::string("*") + std::string(31, 'Z') + std::string(32, ' ');
  // The list ends at a slot whose first byte is 0x0D, or where fewer than 32 bytes are left. A
  // slot cut to 31 bytes is not counted, and what follows a terminator is not listed even when it
  // fills whole slots. In the last case the length 13 puts a 0x0D at byte 16 of the descriptor,
  // where it is plain data.
  const std::vector<FieldCase> cases = {
      {"terminator and end-of-file byte", name + amount + "\x0D\x1A",
       "    NAME       C     20\n    AMOUNT     N     10   2\n", 2},
      {"records after the terminator", name + amount + "\x0D" + records,
       "    NAME       C     20\n    AMOUNT     N     10   2\n", 2},
      {"terminator followed by a full slot", name + "\x0D" + std::string(31, 'Q') + std::string(32, 'R'),
       "    NAME       C     20\n", 1},
      {"no fields", "\x0D\x1A", "", 0},
      {"no terminator, file ends on a slot", name + amount, "    NAME       C     20\n    AMOUNT     N     10   2\n",
       2},
      {"no terminator, file ends inside a slot", name + amount.substr(0, 31), "    NAME       C     20\n", 1},
      {"header only", "", "", 0},
      {"0x0D inside a descriptor does not end the list", char_field("A", 13) + "\x0D", "    A          C     13\n", 1},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file("t.dbf", header(Header{}) + c.after_header);
    RunResult r = tblshow({"t.dbf"});
    EXPECT_EQ(field_part(r.out), c.fields + count_line(c.count));
    // A list without a terminator is no error: the status is 0 in these cases too.
    EXPECT_EQ(r.status, 0);
  }
}

struct LineCase {
  const char* what;
  std::string descriptor;
  std::string line;
};

TEST(Tblshow, FieldLinesShowLengthAndDecimals) {
  // For type N the two bytes are length and decimals; for other types they are one number, low
  // byte first. So a D field with 8 and 1 shows 8 + 256 = 264, and a lower-case n with 10 and 2
  // shows 10 + 512 = 522. A length of more than three digits runs on to the right, and an 11-byte
  // name fills its column, which leaves no space before the type.
  const std::vector<LineCase> cases = {
      {"character field of 256", char_field("BIG", 256), "    BIG        C    256\n"},
      {"character field of 65535", char_field("HUGE", 65535), "    HUGE       C    65535\n"},
      {"character field of 0", char_field("EMPTY", 0), "    EMPTY      C      0\n"},
      {"numeric splits the two bytes", descriptor("PRICE", 'N', 255, 17), "    PRICE      N    255  17\n"},
      {"date", descriptor("BORN", 'D', 8, 0), "    BORN       D      8\n"},
      {"logical", descriptor("OK", 'L', 1, 0), "    OK         L      1\n"},
      {"memo", descriptor("NOTES", 'M', 10, 0), "    NOTES      M     10\n"},
      {"other types take both bytes as the length", descriptor("ODD", 'D', 8, 1), "    ODD        D    264\n"},
      {"only upper-case N splits", descriptor("LOW", 'n', 10, 2), "    LOW        n    522\n"},
      {"name of 11 bytes without a zero", descriptor("ABCDEFGHIJK", 'C', 5, 0), "    ABCDEFGHIJKC      5\n"},
      {"name ends at its first zero byte", descriptor(std::string("AB\0CD", 5), 'C', 5, 0),
       "    AB         C      5\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // One descriptor per table, so the field part must be exactly this line and a count of 1.
    write_file("t.dbf", new_table(Header{}, {c.descriptor}));
    RunResult r = tblshow({"t.dbf"});
    EXPECT_EQ(field_part(r.out), c.line + count_line(1));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Tblshow, ManyFieldsAreCountedAndListedInOrder) {
  TempDir dir;
  std::vector<std::string> descriptors;
  std::string lines;
  for (int i = 0; i < 300; i++) {
    const std::string name = "F" + std::to_string(i);
    // Lengths run from 1 to 20 and decimals from 0 to 2, so neighbouring lines differ in their
    // numbers as well as their names, and a swapped or repeated field would show.
    descriptors.push_back(descriptor(name, 'N', static_cast<uint8_t>(i % 20 + 1), static_cast<uint8_t>(i % 3)));
    char line[64];
    // The name is padded to 11 and the type to 4 characters, as in the listings above. A line has
    // 28 characters at these values, well within the buffer.
    std::snprintf(line, sizeof line, "    %-11s%-4c %3d %3d\n", name.c_str(), 'N', i % 20 + 1, i % 3);
    lines += line;
  }
  write_file("many.dbf", new_table(Header{}, descriptors));
  RunResult r = tblshow({"many"});
  EXPECT_EQ(field_part(r.out), lines + count_line(300));
}

// A file made for a name case: its path and the name of its one field, so that the
// listing tells which file was opened.
struct Made {
  std::string path;
  std::string field;
};

struct NameCase {
  const char* what;
  std::vector<Made> files;
  std::string arg;
  // The first line of the output, or the whole of it when the open must fail.
  std::string first_line;
  std::string field;  // the field listed; empty when the open must fail
};

TEST(Tblshow, FileNameRuleAndCaseVariants) {
  // The header line shows the name formed from the argument, not the spelling found on disk; the
  // field name tells which file was really opened. In byte order CUST.DBF comes before cUST.DBF,
  // since C is 0x43 and c is 0x63. For `./x` the dot in the directory part is enough to keep the
  // name as given, so x.dbf is not found. In the last case d.dbf exists, but as a directory.
  const std::vector<NameCase> cases = {
      {"lower-case letter gets .dbf",
       {{"cust.dbf", "LOWER"}, {"cust.DBF", "MIXED"}},
       "cust",
       "Header for cust.dbf\n",
       "LOWER"},
      {"upper-case letter gets .DBF",
       {{"CUST.DBF", "UPPER"}, {"CUST.dbf", "MIXED"}},
       "CUST",
       "Header for CUST.DBF\n",
       "UPPER"},
      {"digit gets .dbf", {{"9t.dbf", "DIGIT"}}, "9t", "Header for 9t.dbf\n", "DIGIT"},
      {"other first character gets .dbf", {{"_t.dbf", "OTHER"}}, "_t", "Header for _t.dbf\n", "OTHER"},
      {"a dot anywhere: used as given", {{"t.x", "GIVEN"}}, "t.x", "Header for t.x\n", "GIVEN"},
      {"only an upper-case variant exists", {{"CUST.DBF", "UPPER"}}, "cust", "Header for cust.dbf\n", "UPPER"},
      {"only a lower-case variant exists", {{"cust.dbf", "LOWER"}}, "CUST", "Header for CUST.DBF\n", "LOWER"},
      {"a mixed variant exists", {{"CuSt.DbF", "MIXED"}}, "cust", "Header for cust.dbf\n", "MIXED"},
      {"the exact name wins over a variant",
       {{"CUST.DBF", "UPPER"}, {"cust.dbf", "LOWER"}},
       "cust",
       "Header for cust.dbf\n",
       "LOWER"},
      {"of two variants the first in byte order",
       {{"cUST.DBF", "SECOND"}, {"CUST.DBF", "FIRST"}},
       "cust",
       "Header for cust.dbf\n",
       "FIRST"},
      {"variant in a directory of another case",
       {{"SUB/CUST.DBF", "UPPER"}},
       "sub/cust",
       "Header for sub/cust.dbf\n",
       "UPPER"},
      {"missing file", {}, "nope", "Error opening nope.dbf\n", ""},
      {"a dot in a directory part: used as given", {{"x.dbf", "X"}}, "./x", "Error opening ./x\n", ""},
      {"a directory is no table", {{"d.dbf/inner.dbf", "INNER"}}, "d", "Error opening d.dbf\n", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const Made& m : c.files) {
      const std::filesystem::path p(m.path);
      // A bare file name has an empty parent path, which must not be passed to
      // create_directories(). For `d.dbf/inner.dbf` this is what makes the directory d.dbf.
      if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
      write_file(m.path, new_table(Header{}, {char_field(m.field, 1)}));
    }
    RunResult r = tblshow({c.arg});
    if (c.field.empty()) {
      // The message is all the output there is, so a failed open prints no part of a listing.
      EXPECT_EQ(r.out, c.first_line);
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line);
      // The four spaces before and the one after match a field line, so the name is not found as
      // part of something else.
      EXPECT_NE(r.out.find("    " + c.field + " "), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Tblshow, ShortFileIsAReadError) {
  // Sizes below the 32 bytes of a header, up to the last one that is too short. An empty file
  // opens, so it too gives the read error and not the open error.
  for (size_t size : {0, 1, 31}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_file("s.dbf", new_table(Header{}, {char_field("NAME", 20)}).substr(0, size));
    RunResult r = tblshow({"s"});
    EXPECT_EQ(r.out, "Read error\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Tblshow, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  // The file exists and could be listed, so the usage text can come only from the number of
  // arguments.
  write_file("a.dbf", new_table(Header{}, {}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "a"}}) {
    SCOPED_TRACE(args.size());
    RunResult r = tblshow(args);
    EXPECT_EQ(r.out, "Usage:  tblshow <filename>\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Tblshow, NeverWritesTheFile) {
  TempDir dir;
  const std::string bytes = new_table(Header{}, {char_field("NAME", 20)});
  write_file("t.dbf", bytes);
  // The output is not looked at here; what counts is the state of the directory afterwards.
  tblshow({"t"});
  EXPECT_EQ(read_file("t.dbf"), bytes);
  // Also shows that the run left no other file behind.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"t.dbf"});
}
