// A damaged index never crashes, hangs or loops a command: indexes with random bytes
// overwritten (fixed seed) are checked, listed, searched and rebuilt, each run under
// its own time limit; every run ends with status 0 or 1, an index check calls sound
// holds exactly the entries of a build, and what reindex rebuilds checks sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::shell;

// The status of a run; a sanitizer's report (in a sanitized build) ends it with 86, not
// with the 1 that would pass for "problems found".
int run(const std::string& args) {
  RunResult r = shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=86\" UBSAN_OPTIONS=exitcode=86 timeout 20 " + bin("dbtk") +
                      " " + args + " >/dev/null 2>&1");
  return r.status;
}

TEST(DbtkDamage, RandomBytesNeverCrashOrHang) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 2000; i++) {
    char key[8];
    std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>((i * 7919) % 9973));
    records.push_back(key);
  }
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, records));
  ASSERT_EQ(run("index k good K"), 0);
  const std::string good = read_file("GOOD.NDX");
  std::mt19937 rng(20261222);
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    std::string bad = good;
    const int changes = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < changes; c++) {
      // Mostly the tree's pages, sometimes the header's fields.
      size_t at = rng() % 4 == 0 ? rng() % 24 : 512 + rng() % (bad.size() - 512);
      bad[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
    }
    write_file("BAD.NDX", bad);
    const int checked = run("check k bad");
    EXPECT_TRUE(checked == 0 || checked == 1) << checked;
    if (checked == 0) {
      // Sound means it holds what a build holds: each record's key once, in order (the
      // keys are distinct, so there is one such list).
      std::vector<std::pair<std::string, int32_t>> want, got;
      for (const auto& k : ixtest::IndexFile{good}.keys()) want.emplace_back(k.key, k.record);
      for (const auto& k : ixtest::IndexFile{bad}.keys()) got.emplace_back(k.key, k.record);
      EXPECT_EQ(got, want);
    }
    for (const std::string& args :
         {std::string("list k --index bad"), std::string("seek k bad 1234"), std::string("seek k bad 12 --prefix")}) {
      const int status = run(args);
      EXPECT_TRUE(status == 0 || status == 1) << args << ": " << status;
    }
    EXPECT_EQ(read_file("BAD.NDX"), bad);  // none of them writes
    const int rebuilt = run("reindex k bad");
    EXPECT_TRUE(rebuilt == 0 || rebuilt == 1) << rebuilt;
    if (rebuilt == 0) {
      EXPECT_EQ(run("check k bad"), 0);
    }
  }
}

}  // namespace
