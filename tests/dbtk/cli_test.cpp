// dbtk's command line conventions: help and version on standard output with status 0,
// usage errors on standard error with status 2.
#include <gtest/gtest.h>

#include "tempdir.h"

namespace {

TEST(DbtkCli, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    RunResult r = run_program({bin("dbtk"), flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: dbtk"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  for (const char* flag : {"--version", "-V"}) {
    RunResult v = run_program({bin("dbtk"), flag});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("dbtk ", 0), 0u);
    EXPECT_EQ(v.out.back(), '\n');
  }
  // "dbtk help [COMMAND]" is the same as --help of either.
  EXPECT_EQ(run_program({bin("dbtk"), "help"}).out, run_program({bin("dbtk"), "--help"}).out);
  RunResult list_help = run_program({bin("dbtk"), "help", "list"});
  EXPECT_EQ(list_help.status, 0);
  EXPECT_EQ(list_help.out, run_program({bin("dbtk"), "list", "--help"}).out);
  EXPECT_NE(list_help.out.find("Usage: dbtk list [OPTIONS] TABLE\n"), std::string::npos);
  // A flag that takes one index, given again for the next, is shown as such.
  for (const char* command : {"append", "update", "delete", "pack", "list"}) {
    const std::string help = run_program({bin("dbtk"), command, "--help"}).out;
    EXPECT_NE(help.find("  --index INDEX "), std::string::npos) << command;
    EXPECT_EQ(help.find("--index INDEX ..."), std::string::npos) << command;
  }
}

// What each wrong command line is told: an unknown command by its name, and an error
// inside a command with that command's usage line and help.
TEST(DbtkCli, UsageErrorsNameTheCommandAndItsHelp) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"nosuch"}, "dbtk: unknown command \"nosuch\"\nRun 'dbtk --help' for usage.\n"},
      {{"help", "nosuch"}, "dbtk: help: unknown command \"nosuch\"\nRun 'dbtk --help' for usage.\n"},
      {{"list"}, "dbtk: TABLE is required\nUsage: dbtk list [OPTIONS] TABLE\nRun 'dbtk list --help' for its options.\n"},
      {{"seek", "t", "i", "k", "extra"},
       "dbtk: The following argument was not expected: extra\nUsage: dbtk seek [OPTIONS] TABLE INDEX [KEY]\n"
       "Run 'dbtk seek --help' for its options.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("dbtk")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run_program(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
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
