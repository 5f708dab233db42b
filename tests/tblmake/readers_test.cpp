// Tables written by tblmake, read back by two independent readers: Debian's
// python3-dbfread and shapelib's dbfdump.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "readers.h"
#include "tempdir.h"

namespace {

const char* const python = "/usr/bin/python3";
const char* const dbfdump = "/usr/bin/dbfdump";

bool have_dbfread() {
  // With an error code, exists() reports a failure as false instead of throwing, which leads to a
  // skipped test.
  std::error_code ec;
  if (!std::filesystem::exists(python, ec)) return false;
  // Python ends with a nonzero status when the import fails, so the status tells whether the
  // module is there.
  return run_reader({python, "-c", "import dbfread"}).status == 0;
}

// Shared by both tests. The longest field here is 255 bytes, which fits in the low length byte
// alone.
const std::string definition =
    "* every type, lower and upper case\n"
    "NAME C 20\n"
    "amount n 10 2\n"
    "COUNT N 5\n"
    "BORN D\n"
    "ok l 1\n"
    "NOTES M\n"
    "TENLETTERS C 255\n";

TEST(TblmakeReaders, DbfreadSeesTheSameFields) {
  if (!have_dbfread()) GTEST_SKIP() << "python3-dbfread is not installed (Debian package python3-dbfread)";
  TempDir dir;
  // 256 needs the high length byte as well, and dbfread must put the two together.
  write_file("def.txt", definition + "WIDE C 256\n");
  ASSERT_EQ(run_program({bin("tblmake"), "def.txt", "people"}).status, 0);
  RunResult r = run_reader({python, "-c",
                            "import dbfread\n"
                            "t = dbfread.DBF('people.dbf')\n"
                            "for f in t.fields: print(f.name, f.type, f.length, f.decimal_count)\n"
                            "print(len(t), t.header.headerlen, t.header.recordlen)\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The last line is the record count, then 32 * 8 + 33 = 289 for the header and 1 + 20 + 10 + 5 +
  // 8 + 1 + 10 + 255 + 256 = 566 for the record.
  EXPECT_EQ(r.out,
            "NAME C 20 0\n"
            "AMOUNT N 10 2\n"
            "COUNT N 5 0\n"
            "BORN D 8 0\n"
            "OK L 1 0\n"
            "NOTES M 10 0\n"
            "TENLETTERS C 255 0\n"
            "WIDE C 256 0\n"
            "0 289 566\n");
}

TEST(TblmakeReaders, DbfdumpSeesTheSameFields) {
  std::error_code ec;
  if (!std::filesystem::exists(dbfdump, ec))
    GTEST_SKIP() << "shapelib's dbfdump is not installed (Debian package shapelib)";
  TempDir dir;
  // dbfdump takes only the low byte of a character field's length, so the 256-byte
  // character field is left out here.
  write_file("def.txt", definition);
  ASSERT_EQ(run_program({bin("tblmake"), "def.txt", "people"}).status, 0);
  RunResult r = run_reader({dbfdump, "-h", "people.dbf"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compares the output up to the end of the `Field 6` line and ignores what follows. If that line
  // is absent, find() gives npos, adding 1 wraps to 0 and the empty string fails the comparison.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find("Field 6")) + 1),
            "Field 0: Type=C/String, Title=`NAME', Width=20, Decimals=0\n"
            "Field 1: Type=N/Double, Title=`AMOUNT', Width=10, Decimals=2\n"
            "Field 2: Type=N/Integer, Title=`COUNT', Width=5, Decimals=0\n"
            "Field 3: Type=D/Integer, Title=`BORN', Width=8, Decimals=0\n"
            "Field 4: Type=L/Integer, Title=`OK', Width=1, Decimals=0\n"
            "Field 5: Type=M/String, Title=`NOTES', Width=10, Decimals=0\n"
            "Field 6: Type=C/String, Title=`TENLETTERS', Width=255, Decimals=0\n");
}

}  // namespace
