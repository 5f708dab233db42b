// dbtk index beside ixbuild: byte-identical files over the tables and expressions of
// the builders' tests, the reason for each failure, a build past ixbuild's fixed sort
// memory, and a failed build of either program keeping the index that was there.
#include <gtest/gtest.h>

#include <cstdio>

#include "index_files.h"
#include "read_fixture.h"
#include "readers.h"

namespace {

using dbtk_read::dbtk;
using ixtest::Field;
using ixtest::num;

// Here bytes is a whole DBF image, header and records, so the test can write it to disk as it
// stands.
struct Table {
  std::string name;
  std::string bytes;
};

// Returns eight tables: the sample one, two with awkward values, an empty one with a 100-byte
// field, and four that differ only in record count. The file names matter, because the builds
// below refer to them by base name.
std::vector<Table> tables() {
  // Pads the text to the field widths so that every record is 10+8+8+8+1 = 35 bytes, as the field
  // list of KINDS.DBF says. An empty birth becomes eight blanks, the stored form of a blank date;
  // flag is appended as given and must be one character.
  auto row = [](std::string name, std::string city, std::string amount, std::string birth, std::string flag) {
    name.resize(10, ' ');
    city.resize(8, ' ');
    return name + city + num(amount, 8) + (birth.empty() ? std::string(8, ' ') : birth) + flag;
  };
  // The records of ODD.DBF are NUM and BORN run together, 6+8 bytes: "******20231345" is an
  // overflowed number and a date in month 13, and "  0.002000ab01" is 0.00 and a date with letters
  // in it.
  std::vector<Table> out = {
      {"CUST.DBF", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf")},
      {"KINDS.DBF", ixtest::table_bytes(
                        {{"NAME", 'C', 10, 0},
                         {"CITY", 'C', 8, 0},
                         {"AMOUNT", 'N', 8, 2},
                         {"BIRTH", 'D', 8, 0},
                         {"FLAG", 'L', 1, 0}},
                        {row("delta", "Oslo", "12.50", "19700101", "T"), row("Alpha", "Bergen", "-12.50", "", "F"),
                         row("alpha", "Aarhus", "", "20000229", "Y"), row("Charlie", "Oslo", "100.00", "19691231", "N"),
                         row("alpha", "Aarhus", "-3.00", "", " ")})},
      {"ODD.DBF",
       ixtest::table_bytes({{"NUM", 'N', 6, 2}, {"BORN", 'D', 8, 0}},
                           {"******20231345", " 12.5019990101", " -3.00        ", "  0.002000ab01", "   .5019700101"})},
      {"EMPTY.DBF", ixtest::table_bytes({{"NAME", 'C', 100, 0}}, {})},
  };
  // One character field at growing sizes takes the builders from a small index to one of many
  // pages. The names become K30.DBF to K80000.DBF.
  for (int count : {30, 500, 5000, 80000})
    out.push_back({"K" + std::to_string(count) + ".DBF",
                   ixtest::table_bytes({{"K", 'C', 4, 0}}, dbtk_read::four_byte_keys(count))});
  return out;
}

// One index to build with both programs; unique is passed as the word "unique" to ixbuild and as
// --unique to dbtk.
struct Build {
  std::string table;
  std::string expression;
  bool unique;
};

// The expressions cover character, numeric, date and logical keys, an alias prefix, computed keys
// and unique indexes. Each table name must match a file from tables().
const std::vector<Build> builds = {
    {"cust", "UPPER(NAME)+CITY", false},
    {"cust", "AMOUNT", false},
    {"cust", "BIRTH", false},
    {"cust", "NAME", true},
    {"cust", "CUST->NAME", false},
    {"cust", "DTOS(BIRTH)+NAME", false},
    {"kinds", "NAME", false},
    {"kinds", "UPPER(NAME)+CITY", false},
    {"kinds", "DTOS(BIRTH)", false},
    {"kinds", "IIF(AMOUNT<0,\"NEG\",\"POS\")", false},
    {"kinds", "AMOUNT", false},
    {"kinds", "BIRTH", true},
    {"kinds", "AMOUNT/3", false},
    {"kinds", "FLAG", false},
    {"odd", "NUM", false},
    {"odd", "BORN", false},
    {"odd", "NUM*2", true},
    {"empty", "NAME", false},
    {"k30", "K", false},
    {"k500", "K", false},
    {"k5000", "K", true},
    {"k80000", "K", false},
};

// Both programs index the same table, ixbuild into OLD.NDX and dbtk into NEW.NDX, and the two
// files are compared whole, header included.
TEST(DbtkIndex, WritesTheFilesIxbuildWrites) {
  TempDir dir;
  for (const Table& t : tables()) write_file(t.name, t.bytes);
  for (const Build& b : builds) {
    SCOPED_TRACE(b.table + " " + b.expression);
    std::vector<std::string> ix = {bin("ixbuild"), b.table, "old", b.expression};
    if (b.unique) ix.push_back("unique");
    RunResult r = run_program(ix);
    // This must stop the test: if ixbuild failed, the comparison below would read the OLD.NDX left
    // by the build before it.
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> args = {"index", b.table, "new", b.expression, "--quiet"};
    if (b.unique) args.push_back("--unique");
    RunResult d = dbtk(args);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out + d.err, "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the test
    // log.
    EXPECT_TRUE(read_file("OLD.NDX") == read_file("NEW.NDX"));
    // Equal bytes show only that the programs agree; check also holds the index against the table.
    RunResult c = dbtk({"check", b.table, "new"});
    EXPECT_EQ(c.status, 0) << c.out;
  }
  // The two extra files are OLD.NDX and NEW.NDX, which every build writes over, so the directory
  // ends with 8+2 = 10 files.
  EXPECT_EQ(dir.files().size(), tables().size() + 2);  // no temporary file left
}

TEST(DbtkIndex, FailuresSayWhyAndWriteNothing) {
  TempDir dir;
  write_file("cust.dbf", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf"));
  const std::string table = read_file("cust.dbf");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The expressions fail at different stages: parsing, operand types, key length, evaluation and
  // alias lookup. NAME plus 252 blanks is 4+252 = 256 characters, one more than the header holds,
  // and 20230230 would be 30 February. The last two cases fail on the files instead, with a
  // missing directory and a missing table.
  const std::vector<Case> cases = {
      {{"cust", "k", "NAME+"},
       "dbtk: K.NDX: expression \"NAME+\" is incomplete or names an unknown field: an operand is missing or cannot be "
       "read (error 580)\n"},
      {{"cust", "k", "NAME+AMOUNT"},
       "dbtk: K.NDX: expression \"NAME+AMOUNT\" has types that do not fit: + cannot take these operands (error 550)\n"},
      {{"cust", "k", "SUBSTR(NAME,1,0)"},
       "dbtk: K.NDX: expression \"SUBSTR(NAME,1,0)\" gives a key length outside 1 to 100 (error 370)\n"},
      {{"cust", "k", "STOD(\"20230230\")"}, "dbtk: K.NDX: \"20230230\" is not a date (error 515)\n"},
      {{"cust", "k", "NOBODY->NAME"},
       "dbtk: K.NDX: expression \"NOBODY->NAME\" names an alias that is no open table (error 500)\n"},
      {{"cust", "k", "NAME" + std::string(252, ' ')},
       "dbtk: K.NDX: expression is 256 characters long; an index header holds at most 255\n"},
      {{"cust", "nodir/k", "NAME"},
       "dbtk: NODIR/K.NDX: cannot be created: the directory NODIR does not exist (error 100)\n"},
      {{"nosuch", "k", "NAME"}, "dbtk: nosuch: cannot be opened: NOSUCH.DBF does not exist (error 120)\n"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 30 characters because one expression is 256 long.
    SCOPED_TRACE(c.args[2].substr(0, 30));
    std::vector<std::string> args = {"index"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = dbtk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Checked after each case, so a leftover index or temporary file is pinned to the command that
    // made it.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"cust.dbf"});
  }
  EXPECT_EQ(read_file("cust.dbf"), table);
}

// A build that fails, before or in the middle of reading the records, over an index
// that is there: the old file stays byte for byte, and no temporary file is left.
TEST(DbtkIndex, AFailedBuildKeepsTheOldIndex) {
  TempDir dir;
  std::vector<std::string> dates;
  // Record 2500 (counting from 0) holds 30 February and the others run from 20230101 to 20230109.
  // The digit 1 + i % 9 stays within 1 to 9, which keeps each text at eight characters.
  for (int i = 0; i < 3000; i++) dates.push_back(i == 2500 ? "20230230" : "2023010" + std::to_string(1 + i % 9));
  write_file("D.DBF", ixtest::table_bytes({{"T", 'C', 8, 0}}, dates));
  // Indexing T as plain text succeeds, since the bad date matters only once STOD converts it. This
  // gives the old index that the failing builds must leave alone.
  ASSERT_EQ(dbtk({"index", "d", "k", "T"}).status, 0);
  const std::string old = read_file("K.NDX");
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;
  };
  // STOD(T) fails only at the bad record, after 2500 good ones, while T+ is rejected as an
  // expression. ixbuild puts its message on standard output; dbtk leaves that stream empty.
  const std::vector<Case> cases = {
      {{bin("ixbuild"), "d", "k", "STOD(T)"}, 1, "Error:  Could not create the index file\n"},
      {{bin("ixbuild"), "d", "k", "T+"}, 1, "Error:  Could not create the index file\n"},
      {{bin("dbtk"), "index", "d", "k", "STOD(T)"}, 1, ""},
      {{bin("dbtk"), "index", "d", "k", "T+"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv.back());
    RunResult r = run_program(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(read_file("K.NDX") == old);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"D.DBF", "K.NDX"}));
  }
}

// ixbuild's fixed sort memory ends at about 150,000 records of a 100-byte key: past it,
// ixbuild fails and keeps the old index, dbtk index builds a sound one.
TEST(DbtkIndex, BuildsPastIxbuildsCapacity) {
  TempDir dir;
  std::vector<std::string> records;
  // The keys are a permutation: 7919 and 150601 share no factor, so every number from 0 to 150600
  // comes up once, out of order (key0, key7919, key15838). The largest product, 150600 * 7919 =
  // 1192601400, still fits a 32-bit int.
  for (int i = 0; i < 150601; i++) records.push_back("key" + std::to_string((i * 7919) % 150601));
  write_file("T.DBF", ixtest::table_bytes({{"K", 'C', 100, 0}}, records));
  // Plain text stands in for the old index, so anything ixbuild wrote to the file would show. The
  // dbtk build further down then has to replace it.
  write_file("K.NDX", "an index that must stay");
  RunResult r = run_program({bin("ixbuild"), "t", "k", "K"});
  EXPECT_EQ(r.out, "Error:  Could not create the index file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file("K.NDX"), "an index that must stay");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
  RunResult d = dbtk({"index", "t", "k", "K"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(dbtk({"check", "t", "k"}).out, "K.NDX: sound, 150601 keys, 8 levels\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "T.DBF"}));
}

}  // namespace
