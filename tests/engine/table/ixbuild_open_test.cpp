// The index builder's table open: a table that cannot be opened gives the open
// message with the name as typed and exit status 1.
#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "tempdir.h"

namespace {

TEST(IxbuildOpen, MissingTablePrintsTheNameAsTyped) {
  TempDir dir;
  for (const char* name : {"MISSING", "missing", "data/Cust"}) {
    RunResult r = run_program({bin("ixbuild"), name, "X", "NAME"});
    EXPECT_EQ(r.out, std::string("Error:  Could not open database file ") + name + "\n");
    EXPECT_EQ(r.status, 1) << name;
  }
  EXPECT_TRUE(dir.files().empty());
}

TEST(IxbuildOpen, BadTableFilesFailTheOpen) {
  TempDir dir;
  write_file("nine.dbf", "123456789");
  std::string wide = dbf_file({{"A", 'C', 0xFF, 0x7F}, {"B", 'C', 0xFF, 0x7F}}, {});
  write_file("wide.dbf", wide);
  for (const char* name : {"nine", "WIDE.DBF"}) {
    RunResult r = run_program({bin("ixbuild"), name, "X", "A"});
    EXPECT_EQ(r.out, std::string("Error:  Could not open database file ") + name + "\n");
    EXPECT_EQ(r.status, 1) << name;
  }
}

TEST(IxbuildOpen, AGoodTableOpens) {
  TempDir dir;
  write_file("cust.dbf", dbf_file({{"NAME", 'C', 6, 0}}, {" SMITH"}));
  RunResult r = run_program({bin("ixbuild"), "cust", "CUST", "NAME"});
  EXPECT_EQ(r.out.find("Could not open database file"), std::string::npos) << r.out;
}

}  // namespace
