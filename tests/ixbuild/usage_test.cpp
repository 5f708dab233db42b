// ixbuild's command line: argument counts, the unique keyword, the usage message.
#include <gtest/gtest.h>

#include "tempdir.h"

namespace {

// Goes to standard output, so the test also expects standard error to stay empty.
const char kUsage[] = "Usage:  ixbuild <database> <index file name> <index expression> [unique]\n";

TEST(IxbuildUsage, WrongArgumentsPrintUsage) {
  TempDir dir;
  // The fourth argument must be the whole keyword: a shortened, lengthened or empty word is
  // refused just like a wrong count.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"cust"},
      {"cust", "idx"},
      {"cust", "idx", "NAME", "uniq"},
      {"cust", "idx", "NAME", "unique", "extra"},
      {"cust", "idx", "NAME", "uniquely"},
      {"cust", "idx", "NAME", ""},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {bin("ixbuild")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    EXPECT_EQ(r.out, kUsage) << args.size() << " arguments";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(dir.files().empty());  // no file touched
}

TEST(IxbuildUsage, UniqueInAnyCaseIsAccepted) {
  TempDir dir;
  for (const char* word : {"unique", "UNIQUE", "Unique", "uNiQuE"}) {
    // The table does not exist, so reaching the open error proves that the keyword was accepted; a
    // refused word would have printed the usage message instead.
    RunResult r = run_program({bin("ixbuild"), "MISSING", "X", "NAME", word});
    EXPECT_EQ(r.out, "Error:  Could not open database file MISSING\n") << word;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
