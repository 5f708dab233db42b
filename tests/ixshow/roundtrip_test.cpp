// The programs meet in their files: an index that ixbuild writes is found and shown
// by ixshow under the dump tools' own name rule, whatever the case of the file.
#include <gtest/gtest.h>

#include "tempdir.h"

namespace {

// CUST.DBF: one field NAME C 8 and three records, written byte by byte.
std::string three_names() {
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 126;
  h[2] = 12;
  h[3] = 21;
  h[8] = 65;  // header length
  h[10] = 9;  // record length
  std::string d(32, '\0');
  d.replace(0, 4, "NAME");
  d[11] = 'C';
  d[16] = 8;
  return h + d + "\r" + " SMITH   " + " ADAMS   " + " JONES   ";
}

TEST(RoundTrip, IxbuildThenIxshowAndTblshowByLowerCaseNames) {
  TempDir dir;
  write_file("CUST.DBF", three_names());
  RunResult built = run_program({bin("ixbuild"), "cust", "cidx", "NAME"});
  EXPECT_EQ(built.out, "");
  ASSERT_EQ(built.status, 0);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"CIDX.NDX", "CUST.DBF"}));

  RunResult shown = run_program({bin("ixshow"), "cidx"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "Header for cidx.ndx\n"
            "    Root page:           1\n"
            "    Pages in file:       2\n"
            "    Size of key:         8\n"
            "    Max keys in page:    31\n"
            "    Key type:            C\n"
            "    Size of key record:  16\n"
            "    Unique:              No\n"
            "    Key name:            NAME\n"
            "\n"
            "Page number 1 contains 3 key records then points to page 0\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            0            2   ADAMS   \n"
            "            0            3   JONES   \n"
            "            0            1   SMITH   \n");

  RunResult table = run_program({bin("tblshow"), "cust"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out.substr(0, 20), "Header for cust.dbf\n");
  EXPECT_NE(table.out.find("    NAME       C      8\n"), std::string::npos);
}

}  // namespace
