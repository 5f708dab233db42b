// dbtk's command line conventions: help and version on standard output with status 0,
// usage errors on standard error with status 2.
#include <gtest/gtest.h>

#include "tempdir.h"

namespace {

// Both tests run the dbtk program itself and judge it only by its exit status and captured output
// streams.
TEST(DbtkCli, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    RunResult r = run_program({bin("dbtk"), flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: dbtk"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  RunResult v = run_program({bin("dbtk"), "--version"});
  EXPECT_EQ(v.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix
  // and leaves the version text open.
  EXPECT_EQ(v.out.rfind("dbtk ", 0), 0u);
  EXPECT_EQ(v.out.back(), '\n');
}

TEST(DbtkCli, UsageErrorsExitWithTwo) {
  TempDir dir;
  // The empty list runs dbtk with no arguments at all, which must also count as a usage error.
  const std::vector<std::vector<std::string>> cases = {{}, {"nosuchcommand"}, {"--nosuchoption"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv = {bin("dbtk")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("dbtk: ", 0), 0u) << r.err;
  }
  // Checked once after all three runs, so a file left by any of them fails here.
  EXPECT_TRUE(dir.files().empty());
}

}  // namespace
