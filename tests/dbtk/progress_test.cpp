// The progress bar of dbtk index: drawn on standard error under a pseudo-terminal
// (script) once the build has run past a second, and cleared at the end; nothing of it
// in a pipe. The build is held up by another process holding the table's lock until
// the bar has appeared, so that no test depends on how fast the machine builds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "base/base.h"
#include "index_files.h"
#include "process.h"
#include "read_fixture.h"
#include "table/table.h"
#include "write_fixture.h"

namespace {

TEST(DbtkProgress, OnATerminalOnly) {
  const std::string script = "/usr/bin/script";
  if (::access(script.c_str(), X_OK) != 0) GTEST_SKIP() << "script is not installed";
  TempDir dir;
  std::vector<std::string> records;
  for (uint32_t i = 0; i < 2000; i++) {
    char key[48];
    std::snprintf(key, sizeof key, "%08x name %u", (i * 2654435761u) ^ 0x5bd1e995u, i);
    records.push_back(key);
  }
  write_file("P.DBF", ixtest::table_bytes({{"K", 'C', 40, 0}}, records));
  RunResult piped = dbtk_read::dbtk({"index", "p", "k", "K"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out + piped.err, "dbtk: K.NDX: indexed 2,000 keys\n");
  const std::string built = read_file("K.NDX");

  LockHolder holder([] {
    if (d4open("P") < 0) return 1;
    return static_cast<int>(d4lock(-1, 1));
  });
  const pid_t build =
      dbtk_write::start({script, "-qefc", bin("dbtk") + " index p k K", "/dev/null"}, "tty.txt", "s.err");
  // The bar shows the records read (none yet: the build waits for the lock).
  for (;;) {
    if (read_file("tty.txt").find(" 0 of 2000\033[K") != std::string::npos) break;
    ASSERT_EQ(::waitpid(build, nullptr, WNOHANG), 0) << read_file("tty.txt") << read_file("s.err");
    ::usleep(20000);
  }
  holder.release();
  EXPECT_EQ(dbtk_write::finish(build), 0) << read_file("s.err");
  const std::string tty = read_file("tty.txt");
  EXPECT_NE(tty.find("\rrecords read  [..............................]   0%  0 of 2000\033[K"), std::string::npos)
      << tty;
  // The bar is cleared at the end, and the file is the same.
  const std::string end = "\r\033[Kdbtk: K.NDX: indexed 2,000 keys\r\n";
  ASSERT_GE(tty.size(), end.size());
  EXPECT_EQ(tty.substr(tty.size() - end.size()), end) << tty;
  EXPECT_TRUE(read_file("K.NDX") == built);
}

}  // namespace
