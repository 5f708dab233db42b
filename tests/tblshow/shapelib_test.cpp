// tblshow on tables written by an independent writer, shapelib's dbfcreate and dbfadd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "readers.h"
#include "tempdir.h"

namespace {

// The full path of a program found on PATH, or empty.
std::string on_path(const std::string& program) {
  // getenv() returns null when PATH is not set; the empty string used instead gives no directories
  // and so no match.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::filesystem::path p = std::filesystem::path(d) / program;
    std::error_code ec;
    // The first match wins, as in a shell. A directory with the program's name is passed over, and
    // an unreadable entry counts as no match because of the error code.
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return "";
}

}  // namespace

TEST(TblshowShapelib, ListsFieldsOfATableWrittenByShapelib) {
  const std::string dbfcreate = on_path("dbfcreate"), dbfadd = on_path("dbfadd");
  if (dbfcreate.empty() || dbfadd.empty())
    GTEST_SKIP() << "shapelib's dbfcreate and dbfadd are not installed (Debian package shapelib)";
  TempDir dir;
  // Four fields give a data offset of 32 * 4 + 33 = 161, and the record is 1 + 20 + 10 + 255 + 5 =
  // 291 bytes.
  ASSERT_EQ(run_reader({dbfcreate, "people.dbf", "-s", "NAME", "20", "-n", "AMOUNT", "10", "2", "-s", "NOTE", "255",
                        "-n", "COUNT", "5", "0"})
                .status,
            0);
  // The two records added here are the count of 2 in the listing.
  ASSERT_EQ(run_reader({dbfadd, "people.dbf", "Bob", "12.5", "hello", "7"}).status, 0);
  ASSERT_EQ(run_reader({dbfadd, "people.dbf", "Ann", "-3.25", "", "0"}).status, 0);

  // The writer picks the date; the listing must show what it wrote.
  const std::string file = read_file("people.dbf");
  // Stops the test before bytes 1 to 3 are read from a file too short to have them.
  ASSERT_GE(file.size(), 4u);
  // Going through unsigned char keeps a year byte of 128 or more from turning into a huge number.
  const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(file[i])); };
  // Month, day and year without leading zeros; the year byte counts from 1900, so 126 is shown as
  // 2026.
  const std::string date =
      std::to_string(byte(2)) + "/" + std::to_string(byte(3)) + "/" + std::to_string(byte(1) + 1900);

  RunResult r = run_program({bin("tblshow"), "people"});
  // Numeric fields show their decimals even when they are 0, as COUNT does, while character fields
  // leave the column blank.
  EXPECT_EQ(r.out,
            "Header for people.dbf\n"
            "    Dbf id:            3\n"
            "    Last update:       " +
                date +
                "\n"
                "    Data offset:       161\n"
                "    Record size:       291\n"
                "    Number of records: 2\n"
                "\n"
                "Structure dump for people.dbf\n"
                "\n"
                "    NAME       TYPE LEN DEC\n"
                "    ---------- ---- --- ---\n"
                "    NAME       C     20\n"
                "    AMOUNT     N     10   2\n"
                "    NOTE       C    255\n"
                "    COUNT      N      5   0\n"
                "\n"
                "    Number of fields:  4\n");
  EXPECT_EQ(r.status, 0);
}
