// The progress bar of dbtk index: drawn on standard error under a pseudo-terminal
// (script) when the build runs past a second, and cleared at the end; nothing of it in
// a pipe.
#include <gtest/gtest.h>

#include <cstdio>

#include "../engine/index/index_files.h"
#include "read_fixture.h"

namespace {

TEST(DbtkProgress, OnATerminalOnly) {
  if (dbtk_read::shell("command -v script >/dev/null").status != 0) GTEST_SKIP() << "script is not installed";
  TempDir dir;
  // Enough records, and an expression costly enough, that reading the records alone
  // takes longer than a second.
  std::vector<std::string> records;
  records.reserve(1200000);
  for (uint32_t i = 0; i < 1200000; i++) {
    char key[48];
    std::snprintf(key, sizeof key, "%08x name %u of the long table", (i * 2654435761u) ^ 0x5bd1e995u, i);
    records.push_back(key);
  }
  write_file("P.DBF", ixtest::table_bytes({{"K", 'C', 40, 0}}, records));
  std::string expression = "K";
  for (int i = 0; i < 10; i++) expression = "STR(VAL(SUBSTR(" + expression + ",1,8)),8)";
  RunResult piped = dbtk_read::dbtk({"index", "p", "k", expression});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out + piped.err, "");
  const std::string built = read_file("K.NDX");

  RunResult tty = dbtk_read::shell("script -qec \"" + bin("dbtk") + " index p k '" + expression + "'\" /dev/null");
  EXPECT_EQ(tty.status, 0);
  EXPECT_NE(tty.out.find("\r"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" of 1200000\033[K"), std::string::npos) << tty.out;
  // The bar is cleared at the end, and the file is the same.
  EXPECT_EQ(tty.out.substr(tty.out.size() - 4), "\r\033[K") << tty.out;
  EXPECT_TRUE(read_file("K.NDX") == built);
}

}  // namespace
