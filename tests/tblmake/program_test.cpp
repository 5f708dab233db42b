// tblmake run as a program: table and memo bytes, every line error, the scanner
// failures, the name rules and the writer's errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

// A 32-byte descriptor image: name padded with zero bytes, type letter, bytes 16 and 17.
std::string descriptor(const std::string& name, char type, uint8_t b16, uint8_t b17) {
  // The image starts as 32 zero bytes, so bytes not set below stay zero. That covers the padding
  // after the name and bytes 12 to 15 and 18 to 31.
  std::string d(32, '\0');
  // This overwrites in place, so the string stays 32 bytes long. A ten-letter name fills bytes 0
  // to 9 and leaves byte 10 as its closing zero; byte 11 belongs to the type letter.
  d.replace(0, name.size(), name);
  d[11] = type;
  // For a character field these two bytes are one length, low byte first: 256 is passed as 0 and
  // 1. For a numeric field they are the length and the number of decimals, so `N 10 2` is passed
  // as 10 and 2.
  d[16] = static_cast<char>(b16);
  d[17] = static_cast<char>(b17);
  return d;
}

// The whole table file tblmake writes for these descriptors, with the date bytes of
// `date` (bytes 1 to 3 of a header).
std::string table(uint8_t version, const std::string& date, const std::vector<std::string>& fields,
                  uint16_t record_length) {
  // Bytes 4 to 7, the record count, stay zero because tblmake writes tables without records.
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h.replace(1, 3, date);
  // The length covers the 32-byte header, 32 bytes for each descriptor and the 0x0D that ends the
  // list. Five fields give 32 * 5 + 33 = 193; the 0x1A after it is not counted, so that file has
  // 194 bytes.
  const uint16_t header_length = static_cast<uint16_t>(32 * fields.size() + 33);
  h[8] = static_cast<char>(header_length & 0xFF);
  h[9] = static_cast<char>(header_length >> 8);
  // The caller passes the sum of the field lengths plus one, since a record starts with a one-byte
  // deletion mark. A lone `C 10` field therefore goes with 11.
  h[10] = static_cast<char>(record_length & 0xFF);
  h[11] = static_cast<char>(record_length >> 8);
  for (const std::string& f : fields) h += f;
  return h + "\x0D\x1A";
}

// Bytes 1 to 3 of a header for the local date now.
std::string today() {
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2026 gives the bytes 126, 3 and 5. The
  // month needs the added 1, the year is stored as it is.
  std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  return std::string{static_cast<char>(t->tm_year), static_cast<char>(t->tm_mon + 1), static_cast<char>(t->tm_mday)};
}

// The memo file expected for a new table is a 512-byte block that is zero except for its first
// byte, 1, followed by a single 0x1A: 513 bytes in all.
std::string memo_file() {
  std::string m(513, '\0');
  m[0] = 1;
  m[512] = 0x1A;
  return m;
}

// Runs tblmake on a definition and compares the files it leaves. GoogleTest builds a new fixture
// object for each test, so files and dates do not carry over between tests; within one test they
// do, and a test that calls make() repeatedly removes the earlier output where it would disturb
// the next check.
class TblmakeProgram : public ::testing::Test {
 protected:
  // Writes the definition to def.txt and runs tblmake on it.
  RunResult make(const std::string& definition, const std::string& table_arg = "t") {
    write_file("def.txt", definition);
    // The date is taken on both sides of the run because midnight may pass while tblmake works.
    // Either date is then accepted by dated().
    before_ = today();
    RunResult r = run_program({bin("tblmake"), "def.txt", table_arg});
    after_ = today();
    return r;
  }
  // The file's bytes, with its date bytes checked against the local date of the run
  // and replaced by the date of the run's start.
  std::string dated(const std::string& name) {
    std::string bytes = read_file(name);
    // A file too short to hold the three date bytes is returned unchanged. The comparison in the
    // test then reports it, where substr() on an empty file would throw.
    if (bytes.size() >= 4) {
      const std::string date = bytes.substr(1, 3);
      EXPECT_TRUE(date == before_ || date == after_) << name << " has another date than the run's";
      // Expected tables are built with before_, so writing it into the bytes lets the whole file
      // be compared at once, even when the run crossed midnight.
      bytes.replace(1, 3, before_);
    }
    return bytes;
  }
  // Lists what a run left behind. The order of dir.files() is kept, and the expected lists are
  // written in byte order, where upper case comes first: CUST.DBT before cust.dbf.
  std::vector<std::string> files_but_definition() {
    std::vector<std::string> out;
    for (const std::string& f : dir.files())
      if (f != "def.txt") out.push_back(f);
    return out;
  }

  TempDir dir;
  // Set by make() and read by dated() and by the expected tables, so make() has to come first. A
  // direct run_program() call leaves them as they were.
  std::string before_, after_;
};

// Covers the five types together, with the lengths that D, L and M get when the line gives none:
// 8, 1 and 10.
TEST_F(TblmakeProgram, FiveFieldsGiveTheTableAndTheMemoFile) {
  RunResult r = make("NAME C 20\nAGE N 3\nBORN D\nOK L\nNOTES M\n", "cust");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The argument has no dot and starts in lower case, so the table gets .dbf. The memo file's name
  // is the same stem in upper case.
  EXPECT_EQ(files_but_definition(), (std::vector<std::string>{"CUST.DBT", "cust.dbf"}));
  // The first byte is 0x83 because there is a memo field; without one it is 0x03. The record
  // length is 1 + 20 + 3 + 8 + 1 + 10 = 43.
  const std::string expected =
      table(0x83, before_,
            {descriptor("NAME", 'C', 20, 0), descriptor("AGE", 'N', 3, 0), descriptor("BORN", 'D', 8, 0),
             descriptor("OK", 'L', 1, 0), descriptor("NOTES", 'M', 10, 0)},
            43);
  // Checks the helper itself before it is used as the yardstick: 32 + 5 * 32 + 2 = 194.
  ASSERT_EQ(expected.size(), 194u);
  EXPECT_EQ(dated("cust.dbf"), expected);
  EXPECT_EQ(read_file("CUST.DBT"), memo_file());
}

TEST_F(TblmakeProgram, DefinitionsWithoutFieldsGiveAnEmptyTable) {
  // Blank lines, indented comments and a last comment without a line break all count as no fields.
  // In the last case Ctrl-Z (0x1A) ends the input before the field line. Its literal is split in
  // two because the A that follows would otherwise be read as another hex digit of the escape.
  for (const std::string& definition :
       {std::string(""), std::string("\n\n"), std::string("* a note\n\n  * another\n*last without break"),
        std::string("\t \n* only\n"),
        std::string("\x1A"
                    "A C 10\n")}) {
    SCOPED_TRACE(definition);
    RunResult r = make(definition);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(files_but_definition(), std::vector<std::string>{"t.dbf"});
    // With no fields the record is just its deletion mark, length 1, and the file is 34 bytes: the
    // header, 0x0D and 0x1A.
    EXPECT_EQ(dated("t.dbf"), table(0x03, before_, {}, 1));
    // Without this, a later case that wrote nothing could pass on the table left by the one
    // before.
    std::filesystem::remove("t.dbf");
  }
}

// How each kind of field line is stored: the descriptor and the record length.
TEST_F(TblmakeProgram, FieldLinesBecomeDescriptors) {
  // The member named descriptor hides the function of that name inside the struct alone; the
  // initializers below are outside it and still call the function.
  struct Case {
    std::string line;
    std::string descriptor;
    uint16_t record_length;
  } cases[] = {
      {"name c 10", descriptor("NAME", 'C', 10, 0), 11},
      {"TENLETTERS C 1", descriptor("TENLETTERS", 'C', 1, 0), 2},
      {"BIG C 256", descriptor("BIG", 'C', 0, 1), 257},
      {"EMPTY C 0", descriptor("EMPTY", 'C', 0, 0), 1},
      {"N1 N 0", descriptor("N1", 'N', 0, 0), 1},
      {"N2 n 255", descriptor("N2", 'N', 255, 0), 256},
      {"N3 N 5 5", descriptor("N3", 'N', 5, 5), 6},
      {"N4 N 10 2", descriptor("N4", 'N', 10, 2), 11},
      {"D1 D", descriptor("D1", 'D', 8, 0), 9},
      {"D2 d 8", descriptor("D2", 'D', 8, 0), 9},
      {"L1 l", descriptor("L1", 'L', 1, 0), 2},
      {"L2 L 1", descriptor("L2", 'L', 1, 0), 2},
      {"M1 M 10", descriptor("M1", 'M', 10, 0), 11},
      {"a_1-b\tC\t\t  0010", descriptor("A_1-B", 'C', 10, 0), 11},
      {"10a C 3", descriptor("10A", 'C', 3, 0), 4},
      {"- C 3", descriptor("-", 'C', 3, 0), 4},
      {"   LEAD C 3   ", descriptor("LEAD", 'C', 3, 0), 4},
  };
  // Each line is run as a table of its own, so the record length is the field's length plus one:
  // `BIG C 256` is stored as bytes 0 and 1 and gives 257. Names and types are turned to upper
  // case, and a length written 0010 is decimal 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = make(c.line + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // Byte 11 holds the type letter, so the expected version follows from the descriptor and needs
    // no column in the cases.
    const uint8_t version = c.descriptor[11] == 'M' ? 0x83 : 0x03;
    EXPECT_EQ(dated("t.dbf"), table(version, before_, {c.descriptor}, c.record_length));
    std::filesystem::remove("t.dbf");
    // Most cases make no memo file; remove() then just returns false, so the call needs no
    // condition.
    std::filesystem::remove("T.DBT");
  }
}

TEST_F(TblmakeProgram, DuplicateNamesAndCommentsBetweenFieldsAreKept) {
  // Both A fields are stored, in the order written, and a line may end in a carriage return and
  // line feed. The B line follows Ctrl-Z and is not read, so the record length is 1 + 1 + 2 = 4.
  RunResult r = make(
      "* people\nA C 1\n\n   * a note\nA C 2\r\n\x1A"
      "B C 3\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(dated("t.dbf"), table(0x03, before_, {descriptor("A", 'C', 1, 0), descriptor("A", 'C', 2, 0)}, 4));
}

// Every line error: its text and line number, with nothing created. Each definition
// is run as written and with every line feed made a carriage return and line feed,
// which must give the same message.
TEST_F(TblmakeProgram, LineErrorsNameTheLineAndCreateNothing) {
  struct Case {
    std::string definition;
    std::string message;
  } cases[] = {
      {"A C 10", "Error in line 1:  Expected end of line, got \n"},
      {"A C 10\nB C 5", "Error in line 2:  Expected end of line, got \n"},
      {"A C 10\nB C 5\nC C 1\nD X\n", "Error in line 4:  Unrecognized field type\n"},
      {"A Q", "Error in line 1:  Unrecognized field type\n"},
      {"A _\n", "Error in line 1:  Unrecognized field type\n"},
      {"A Q 5\n", "Error in line 1:  Unrecognized field type\n"},
      {"A C 10 * note\n", "Error in line 1:  Unexpected *\n"},
      {"A C 10*\n", "Error in line 1:  Unexpected *\n"},
      {"A Q *\n", "Error in line 1:  Unexpected *\n"},
      {"A C 10\n  , \n", "Error in line 2:  Unexpected ,\n"},
      {"A.B C 10\n", "Error in line 1:  Unexpected .\n"},
      {"A C 10\xE9\n", "Error in line 1:  Unexpected \xE9\n"},
      {"abcdefghijk C 10\n", "Error in line 1:  Name too long -- ABCDEFGHIJK\n"},
      {"10 C 5\n", "Error in line 1:  10 is not a valid field name\n"},
      {"\n\n007\n", "Error in line 3:  007 is not a valid field name\n"},
      {"A\n", "Error in line 1:  Missing field type\n"},
      {"A", "Error in line 1:  Missing field type\n"},
      {"A CC 10\n", "Error in line 1:  Missing field type\n"},
      {"A 5\n", "Error in line 1:  Missing field type\n"},
      {"A 1C\n", "Error in line 1:  Missing field type\n"},
      {"A C\n", "Error in line 1:  Missing field length\n"},
      {"A N x\n", "Error in line 1:  Missing field length\n"},
      {"A N\n", "Error in line 1:  Missing field length\n"},
      {"A C 257\n", "Error in line 1:  Length limit exceeded\n"},
      {"A C 99999999999999999999999\n", "Error in line 1:  Length limit exceeded\n"},
      {"A N 256\n", "Error in line 1:  Length limit exceeded\n"},
      {"A N 5 6\n", "Error in line 1:  Number of decimal places exceeds length of field\n"},
      {"A N 0 1\n", "Error in line 1:  Number of decimal places exceeds length of field\n"},
      {"A D 6\n", "Error in line 1:  Length of a date field must be 8\n"},
      {"A D 0\n", "Error in line 1:  Length of a date field must be 8\n"},
      {"A L 2\n", "Error in line 1:  Length of a logical field must be 1\n"},
      {"A M 9\n", "Error in line 1:  Length of a memo field must be 10\n"},
      {"A M 100000000000000000010\n", "Error in line 1:  Length of a memo field must be 10\n"},
      {"A C 10 5\n", "Error in line 1:  Expected end of line, got 5\n"},
      {"A N 5 2 1\n", "Error in line 1:  Expected end of line, got 1\n"},
      {"A D 8 8\n", "Error in line 1:  Expected end of line, got 8\n"},
      {"A C 10 x\n", "Error in line 1:  Expected end of line, got x\n"},
      {"A N 5 x\n", "Error in line 1:  Expected end of line, got x\n"},
      {"A C 10\n*ok\nB C 10 5\n", "Error in line 3:  Expected end of line, got 5\n"},
      {"\n\n\nA Q\n", "Error in line 4:  Unrecognized field type\n"},
      {std::string(40000, '\n') + "A Q\n", "Error in line 40001:  Unrecognized field type\n"},
      {"  * note\n* and more * stuff , .\nA C 1\nB\n", "Error in line 4:  Missing field type\n"},
  };
  for (const Case& c : cases) {
    // A definition without a line feed is the same in both passes; for the others the line numbers
    // must not change when each break is two characters long.
    for (bool crlf : {false, true}) {
      std::string definition;
      for (char ch : c.definition) definition += crlf && ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      SCOPED_TRACE(definition);
      RunResult r = make(definition);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.message);
      // Line errors go to standard output. The error stream is kept for scanner failures, as the
      // zero-byte test below shows.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(files_but_definition(), std::vector<std::string>{});
    }
  }
}

TEST_F(TblmakeProgram, CarriageReturnOutsideALineBreakIsAStrayCharacter) {
  // A carriage return belongs to a line break only when a line feed follows directly. In the first
  // case the second one does and the first is stray; in the others the end of the file, a Ctrl-Z
  // or a letter follows.
  for (const std::string& definition : {std::string("A C 10\r\r\n"), std::string("A C 10\r"),
                                        std::string("A C 10\r\x1A\n"), std::string("\rA C 1\n")}) {
    SCOPED_TRACE(definition);
    RunResult r = make(definition);
    EXPECT_EQ(r.status, 1);
    // The stray character is echoed as it is, so the output ends in a carriage return from the
    // message and then the line feed that closes it.
    EXPECT_EQ(r.out, "Error in line 1:  Unexpected \r\n");
    EXPECT_EQ(files_but_definition(), std::vector<std::string>{});
  }
}

TEST_F(TblmakeProgram, ZeroByteIsAScannerFailureOnTheErrorStream) {
  // The lengths are given because a string built from a plain literal would stop at the zero byte.
  // `A C 10` and its line feed are 7 bytes, the zero byte is the 8th and the second line adds 6,
  // which makes 14. The cases put the zero byte at the start of a line, after a name, inside a
  // comment and alone in the file.
  for (const std::string& definition : {std::string("A C 10\n\0B C 1\n", 14), std::string("A\0", 2),
                                        std::string("* comment \0 here\n", 17), std::string("\0", 1)}) {
    RunResult r = make(definition);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "NULL in input\n");
    EXPECT_EQ(files_but_definition(), std::vector<std::string>{});
  }
  // After a Ctrl-Z nothing is read, a zero byte included.
  RunResult r = make(std::string("A C 1\n\x1A\0", 8));
  // The zero byte is the last of the 8 bytes, after the Ctrl-Z, so the one field is accepted.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(TblmakeProgram, FailedReadIsAScannerFailureOnTheErrorStream) {
  // A directory opens for reading but cannot be read.
  std::filesystem::create_directory("adir");
  // Run directly, since make() would write def.txt and name that as the input.
  RunResult r = run_program({bin("tblmake"), "adir", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read() in flex scanner failed\n");
  // No definition file was written here, so the plain listing can be compared; the directory
  // itself is all that may be there.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"adir"});
}

// Tokens are read in pieces of 8192 bytes; none may be cut where a piece ends, nor a
// carriage return and line feed told apart.
TEST_F(TblmakeProgram, TokensAndLineBreaksAcrossPieces) {
  // One star and 8189 letters make 8190 bytes. Adding one more character puts the next byte at
  // 8191, the last of the first piece.
  const std::string comment8190 = "*" + std::string(8189, 'x');  // offsets 0 to 8189
  RunResult r = make(comment8190 + "x\r\nB C 5 5\n");            // the carriage return ends the first piece, at 8191
  EXPECT_EQ(r.out, "Error in line 2:  Expected end of line, got 5\n");

  // The stars fill offsets 0 to 8184 and the line feed is at 8185. `A C 5` takes 8186 to 8190,
  // which puts the carriage return at 8191 again.
  r = make(std::string(8185, '*') + "\nA C 5\r\nB C 5 5\n");  // the same after a field
  EXPECT_EQ(r.out, "Error in line 3:  Expected end of line, got 5\n");

  // The line feed is at 8190, so just the first letter of the name lies in the first piece. The
  // message must show all twelve letters joined.
  r = make(comment8190 + "\nabcdefghijkl C 5\n");  // the name spans offset 8192
  EXPECT_EQ(r.out, "Error in line 2:  Name too long -- ABCDEFGHIJKL\n");

  // 20000 letters reach into a third piece, and the message must repeat them in full, in upper
  // case.
  const std::string long_name(20000, 'q');
  r = make(long_name + " C 5\n");
  EXPECT_EQ(r.out, "Error in line 1:  Name too long -- " + std::string(20000, 'Q') + "\n");

  r = make("A C " + std::string(30000, '0') + "12\n");  // a number that spans four pieces
  EXPECT_EQ(r.status, 0);
  // Leading zeros do not count towards the length limit: the value is 12 and the record length 13.
  EXPECT_EQ(dated("t.dbf"), table(0x03, before_, {descriptor("A", 'C', 12, 0)}, 13));

  std::string many;
  for (int i = 0; i < 3000; i++) many += "F" + std::to_string(i) + " N 1\n";
  r = make(many);
  EXPECT_EQ(r.status, 1);  // too many fields, but every line was read whole up to there
  // A token cut at the end of a piece would have raised some other error on an earlier line.
  EXPECT_EQ(r.out, "Error in line 2047:  Too many fields (limit 2046)\n");
}

// A header length or record length beyond 16 bits would make a corrupt table: such a
// definition is refused on the line of the field that goes past the limit.
TEST_F(TblmakeProgram, DefinitionsBeyondTheSixteenBitLimitsAreRefused) {
  // Logical fields are one byte long, so the header reaches its limit long before the record does.
  std::string fields2046;
  for (int i = 0; i < 2046; i++) fields2046 += "F" + std::to_string(i) + " L\n";
  RunResult r = make(fields2046);
  EXPECT_EQ(r.status, 0);
  const std::string file = read_file("t.dbf");
  // 32 header bytes, 2046 descriptors and the two closing bytes make 65506.
  ASSERT_EQ(file.size(), 32u * 2046 + 34);
  // 32 * 2046 + 33 = 65505 still fits 16 bits; one more descriptor would make 65537. The casts to
  // unsigned char keep bytes of 0x80 and above from being widened as negative numbers.
  EXPECT_EQ(static_cast<unsigned char>(file[8]) | static_cast<unsigned char>(file[9]) << 8, 65505);
  EXPECT_EQ(static_cast<unsigned char>(file[10]) | static_cast<unsigned char>(file[11]) << 8, 2047);
  // The refused definition next must leave an empty listing, so the accepted table has to go
  // first.
  std::filesystem::remove("t.dbf");

  r = make(fields2046 + "\n* fine so far\nLAST L\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error in line 2049:  Too many fields (limit 2046)\n");
  EXPECT_EQ(files_but_definition(), std::vector<std::string>{});

  std::string c256x255;  // 255 x 256 = 65280; 254 more make 65534, a record length of 65535
  for (int i = 0; i < 255; i++) c256x255 += "C" + std::to_string(i) + " C 256\n";
  r = make(c256x255 + "LAST C 254\n");
  EXPECT_EQ(r.status, 0);
  // Bytes 10 and 11 are the record length, here 65535, the largest value they can hold.
  EXPECT_EQ(read_file("t.dbf").substr(10, 2), "\xFF\xFF");
  std::filesystem::remove("t.dbf");

  // One byte more: 65280 + 255 = 65535 for the fields, and the deletion mark would make the record
  // 65536. The 256th line is the one that goes too far.
  r = make(c256x255 + "LAST C 255\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error in line 256:  Record length limit exceeded (field lengths add up past 65534)\n");
  EXPECT_EQ(files_but_definition(), std::vector<std::string>{});
}

TEST_F(TblmakeProgram, UsageUnlessExactlyTwoArguments) {
  // The lists include the program itself, so these are runs with none, one and three arguments.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bin("tblmake")}, std::vector<std::string>{bin("tblmake"), "def.txt"},
        std::vector<std::string>{bin("tblmake"), "def.txt", "t", "x"}}) {
    // The definition is valid, so the number of arguments is the one thing wrong.
    write_file("def.txt", "A C 1\n");
    RunResult r = run_program(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage:  tblmake <definition file name> <database file name>\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"def.txt"});
  }
}

TEST_F(TblmakeProgram, MissingDefinitionFile) {
  RunResult r = run_program({bin("tblmake"), "none.def", "t"});
  EXPECT_EQ(r.status, 1);
  // The name is printed as given, and the message ends in an empty line, unlike the line errors.
  EXPECT_EQ(r.out, "Error:  Cannot open definition file none.def\n\n");
  EXPECT_EQ(dir.files(), std::vector<std::string>{});
}

TEST_F(TblmakeProgram, TableNamesFollowTheExtensionRule) {
  std::filesystem::create_directory("sub");
  // A name without a dot gets .DBF when it starts with an upper-case letter and .dbf otherwise,
  // digits and underscores included. `Zed` shows that the first letter alone decides, and `x.`
  // that a dot with nothing after it is enough to keep the name.
  struct Case {
    std::string arg;
    std::string file;
  } cases[] = {
      {"CUST", "CUST.DBF"}, {"cust", "cust.dbf"}, {"1cust", "1cust.dbf"}, {"_x", "_x.dbf"},
      {"Zed", "Zed.DBF"},   {"a.b", "a.b"},       {"sub/x", "sub/x.dbf"}, {"x.", "x."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = make("A C 1\n", c.arg);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // One field makes 32 + 32 + 2 = 66 bytes. dated() also checks that the date is that of this
    // run.
    EXPECT_EQ(dated(c.file).size(), 66u);
    // Needed between `CUST` and `cust`: an existing file that differs in case is replaced under
    // its old name, so cust.dbf would not appear while CUST.DBF is there.
    std::filesystem::remove(c.file);
  }
  // A dot anywhere, even in a leading "..", keeps the name as given.
  std::filesystem::current_path("sub");
  // Written again because the current directory is now sub, and the definition is looked up from
  // there.
  write_file("def.txt", "A C 1\n");
  RunResult r = run_program({bin("tblmake"), "def.txt", "../x"});
  // Going back comes before the checks, since the table is expected as x beside sub.
  std::filesystem::current_path("..");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists("x"));
}

TEST_F(TblmakeProgram, MemoFileNameComesFromTheTableName) {
  struct Case {
    std::string arg;
    std::string table;
    std::string memo;
  } cases[] = {{"t", "t.dbf", "T.DBT"}, {"Cust.Dbf", "Cust.Dbf", "CUST.DBT"}, {"NOTES", "NOTES.DBF", "NOTES.DBT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = make("M M\n", c.arg);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // Which name sorts first differs: CUST.DBT comes before Cust.Dbf, but NOTES.DBF before
    // NOTES.DBT. Sorting the pair lets one comparison serve the three cases.
    std::vector<std::string> both{c.memo, c.table};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(files_but_definition(), both);
    EXPECT_EQ(read_file(c.memo), memo_file());
    std::filesystem::remove(c.table);
    std::filesystem::remove(c.memo);
  }
}

TEST_F(TblmakeProgram, MemoFieldWithAnotherEndingWritesTheTableOnly) {
  // The ending .tab is kept for the table, but a memo name is formed only from a name ending in
  // .DBF, in any case.
  RunResult r = make("A C 5\nM M\n", "t.tab");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error:  Database name does not end in .DBF; memo file not created\n\n");
  EXPECT_EQ(files_but_definition(), std::vector<std::string>{"t.tab"});
  // The table is complete although the status is 1, and its first byte still says 0x83. The record
  // length is 1 + 5 + 10 = 16.
  EXPECT_EQ(dated("t.tab"), table(0x83, before_, {descriptor("A", 'C', 5, 0), descriptor("M", 'M', 10, 0)}, 16));
}

// Names were case-insensitive where these tables come from: a file that differs
// from the formed name only in case is the one replaced, and no second spelling
// appears.
TEST_F(TblmakeProgram, ExistingFilesInAnotherCaseAreReplaced) {
  // The formed names would be cust.dbf and CUST.DBT; both exist in the other case.
  write_file("CUST.DBF", "old table bytes");
  write_file("cust.dbt", "old memo bytes");
  RunResult r = make("M M\n", "cust");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_but_definition(), (std::vector<std::string>{"CUST.DBF", "cust.dbt"}));
  EXPECT_EQ(dated("CUST.DBF"), table(0x83, before_, {descriptor("M", 'M', 10, 0)}, 11));
  EXPECT_EQ(read_file("cust.dbt"), memo_file());

  // An exact spelling wins over another case; a directory part is found the same way.
  write_file("cust.dbf", "exact");
  std::filesystem::create_directory("Data");
  r = make("A C 1\n", "cust");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dated("cust.dbf"), table(0x03, before_, {descriptor("A", 'C', 1, 0)}, 2));
  // The first run's table is still in CUST.DBF, which shows that the second run wrote to the exact
  // name and left the other alone.
  EXPECT_EQ(dated("CUST.DBF"), table(0x83, before_, {descriptor("M", 'M', 10, 0)}, 11));
  r = make("A C 1\n", "DATA/T");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dated("Data/T.DBF").size(), 66u);

  // The definition file is found the same way.
  write_file("UPPER.DEF", "A C 2\n");
  // Run directly because make() fixes the name of the definition. The size is enough to show that
  // UPPER.DEF was found and read.
  r = run_program({bin("tblmake"), "upper.def", "u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("u.dbf").size(), 66u);
}

TEST_F(TblmakeProgram, WriterFailuresNameTheFile) {
  // Missing directories are not created. The message shows the name with its extension added.
  RunResult r = make("A C 1\n", "nodir/x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error:  Cannot create database file nodir/x.dbf\n\n");
  EXPECT_EQ(files_but_definition(), std::vector<std::string>{});

  // On Linux this device opens for writing but fails every write as if the disk were full, which
  // reaches the write error and not the create error. Systems without it skip this part.
  if (file_exists("/dev/full")) {
    std::filesystem::create_symlink("/dev/full", "full.dbf");
    r = make("A C 1\n", "full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error:  Cannot write to database file full.dbf\n\n");
    std::filesystem::remove("full.dbf");

    std::filesystem::create_symlink("/dev/full", "T.DBT");
    r = make("M M\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error:  Cannot write to memo file T.DBT\n\n");
    // The table is written before the memo file, so a failure there leaves it whole.
    EXPECT_EQ(dated("t.dbf"), table(0x83, before_, {descriptor("M", 'M', 10, 0)}, 11));
    // This removes the link and not the device. It has to be gone before a directory of the same
    // name is made below.
    std::filesystem::remove("T.DBT");
    std::filesystem::remove("t.dbf");
  }

  // A directory cannot be opened for writing, so this time creating the memo file fails, not
  // writing to it.
  std::filesystem::create_directory("T.DBT");
  r = make("M M\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error:  Cannot create memo file T.DBT\n\n");
  // The table stays complete, marked as having a memo file.
  EXPECT_EQ(dated("t.dbf"), table(0x83, before_, {descriptor("M", 'M', 10, 0)}, 11));
}

}  // namespace
