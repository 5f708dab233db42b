// dbtk create: an empty table from a field list or from another table, byte for byte as
// tblmake makes it, its memo file, the code page byte, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::make_table;

// The bytes of a header from offset 4 on: all but the version byte and the date.
std::string after_date(const std::string& bytes) { return bytes.substr(4); }

// The same six fields go through tblmake (REF) and dbtk (CUST), so the expected bytes come from a
// second program and not from constants written here.
TEST(DbtkCreate, FieldsGiveTheTableTblmakeMakes) {
  TempDir dir;
  const std::vector<std::string> definition = {"NAME C 20", "CITY C 15", "AMOUNT N 10 2", "BIRTH D", "FLAG L",
                                               "NOTES M"};
  make_table("REF", definition);
  // The list mixes case and spacing on purpose: "city c 15" must be stored as CITY C, and a comma
  // counts with or without a blank after it. Otherwise the header would differ from REF's.
  RunResult r = dbtk({"create", "cust", "--fields", "NAME C 20, city c 15, AMOUNT N 10 2,BIRTH D, FLAG L, NOTES M"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dbtk: CUST.DBF: created with 6 fields and the memo file CUST.DBT\n");
  const std::string made = read_file("CUST.DBF"), ref = read_file("REF.DBF");
  // Bytes 1 to 3 hold the date, so they are left out here and checked against the clock below;
  // byte 0 gets its own check.
  EXPECT_EQ(after_date(made), after_date(ref));
  EXPECT_EQ(made[0], ref[0]);  // 0x83: a memo field
  EXPECT_EQ(read_file("CUST.DBT"), read_file("REF.DBT"));
  // The date of creation is today's.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The header keeps the year as one byte counted from 1900, just as tm_year does: 2026 is 126.
  // The cast matters from 2028 on, when 128 would read as negative in a signed char. tm_mon counts
  // from 0, the header's month from 1.
  EXPECT_EQ(static_cast<uint8_t>(made[1]), local.tm_year);
  EXPECT_EQ(static_cast<uint8_t>(made[2]), local.tm_mon + 1);
  EXPECT_EQ(static_cast<uint8_t>(made[3]), local.tm_mday);
  // tblshow reads it as it reads tblmake's.
  RunResult shown = run_program({bin("tblshow"), "CUST.DBF"});
  RunResult shown_ref = run_program({bin("tblshow"), "REF.DBF"});
  // Only the text from the first "NAME " on is compared. If it were missing, find would give npos
  // and substr would throw, which fails the test.
  EXPECT_EQ(shown.out.substr(shown.out.find("NAME ")), shown_ref.out.substr(shown_ref.out.find("NAME ")));
}

TEST(DbtkCreate, LikeCopiesTheFieldsAndTheCodePageByte) {
  TempDir dir;
  make_table("SRC", {"NAME C 20", "AMOUNT N 8 2"});
  std::string src = read_file("SRC.DBF");
  src[29] = 0x65;  // cp866
  // One record is 29 bytes: the deletion mark, 20 for NAME and 8 for AMOUNT. The record count in
  // the header is not raised.
  write_file("SRC.DBF", src + std::string(29, ' '));  // and a record, which the copy leaves out
  RunResult r = dbtk({"create", "copy", "--like", "src", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string copy = read_file("COPY.DBF");
  // 98 bytes: the 32-byte header, two 32-byte field descriptors, the 0x0D that ends them and the
  // 0x1A end-of-file byte, so there is no room for a record.
  EXPECT_EQ(copy.size(), 32u * 2 + 34);
  // The expected text is the first 97 bytes of the source, its whole header with the changed code
  // page byte, closed by the end-of-file byte.
  EXPECT_EQ(after_date(copy), after_date(src.substr(0, copy.size() - 1) + "\x1a"));
  EXPECT_EQ(copy[29], '\x65');
  // --encoding names the byte.
  EXPECT_EQ(dbtk({"create", "w", "--fields", "A C 1", "--encoding", "cp1251"}).status, 0);
  EXPECT_EQ(read_file("W.DBF")[29], '\xc9');
  EXPECT_EQ(dbtk({"create", "z", "--fields", "A C 1"}).status, 0);
  // With neither --like nor --encoding the byte stays 0, naming no code page.
  EXPECT_EQ(read_file("Z.DBF")[29], '\0');
}

TEST(DbtkCreate, AnExistingTableIsReplacedOnlyWithForce) {
  TempDir dir;
  make_table("CUST", {"NAME C 5"});
  const std::string old = read_file("CUST.DBF");
  RunResult r = dbtk({"create", "cust", "--fields", "A N 3"});
  // Status 1 marks a refusal because of what is on disk; a wrong command line gives 2, as in the
  // test below.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: CUST.DBF: exists already; --force replaces it\n");
  EXPECT_EQ(read_file("CUST.DBF"), old);
  // Through a symbolic link the target is replaced and the link stays.
  std::filesystem::create_symlink("CUST.DBF", "LINK.DBF");
  EXPECT_EQ(dbtk({"create", "link", "--fields", "A N 3", "--force", "--quiet"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink("LINK.DBF"));
  // The deletion mark and N 3 make 4; the old table with C 5 had 6, so this length proves that the
  // link's target was rewritten.
  EXPECT_EQ(dbtk_write::record_length(read_file("CUST.DBF")), 4u);
  // The full listing also catches a temporary file left behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"CUST.DBF", "CUST.def", "LINK.DBF"}));
}

TEST(DbtkCreate, BadDefinitionsAreUsageErrors) {
  TempDir dir;
  const std::string usage = "Usage: dbtk create [OPTIONS] TABLE\nRun 'dbtk create --help' for its options.\n";
  struct Case {
    std::vector<std::string> args;
    // Holds the first line alone; the usage text common to all the cases is added when comparing.
    std::string err;
  };
  // Each case breaks one rule. In "A N 4 3" the 3 decimals leave 1 of 4 places, but the point and
  // a digit need 2. In "A C 3, a N 3" the names clash only once case is ignored.
  const std::vector<Case> cases = {
      {{"create", "t"}, "dbtk: create: give exactly one of --like TABLE or --fields LIST\n"},
      {{"create", "t", "--fields", "A X"}, "dbtk: --fields: field 1 \"A X\": the type is not one of C, N, D, L, M\n"},
      {{"create", "t", "--fields", "A C 3,,B N 3"}, "dbtk: --fields: field 2 \"\": is empty\n"},
      {{"create", "t", "--fields", "A C 3, a N 3"}, "dbtk: --fields: the name A is given twice\n"},
      {{"create", "t", "--fields", "A C"}, "dbtk: --fields: field 1 \"A C\": a character field needs a length\n"},
      {{"create", "t", "--fields", "A C 255"}, "dbtk: --fields: field 1 \"A C 255\": a character field is 1 to 254 long\n"},
      {{"create", "t", "--fields", "A N 4 3"},
       "dbtk: --fields: field 1 \"A N 4 3\": the decimals leave no room for the point and a digit\n"},
      {{"create", "t", "--fields", "A D 10"}, "dbtk: --fields: field 1 \"A D 10\": a date field is 8 long\n"},
      {{"create", "t", "--fields", "ELEVENCHARS C 1"},
       "dbtk: --fields: field 1 \"ELEVENCHARS C 1\": the name is longer than 10 characters\n"},
      {{"create", "t", "--fields", "1A C 1"}, "dbtk: --fields: field 1 \"1A C 1\": the name does not begin with a letter\n"},
      {{"create", "t", "--fields", "A C 1", "--encoding", "klingon"},
       "dbtk: --encoding: no language driver byte names \"klingon\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err + usage);
  }
  // The cases share one directory, so a table or memo file left by any of them shows up here.
  EXPECT_TRUE(dir.files().empty());
}

}  // namespace
