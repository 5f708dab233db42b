// Index builds of tables large enough for the keys to be sorted in memory in chunks,
// on one thread and on several: the same file byte for byte, and the same file the
// fixed 64,512-byte arena writes by spooling runs.
#include <cstdio>

#include "index/sort.h"
#include "index_test_fixture.h"

namespace {

// count records of NAME C 20 (a few hundred names, many ties, bytes above 127) and
// AMOUNT N 9 2 (blanks and negative values among them); a fixed pattern.
std::vector<std::string> rows(int32_t count) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int32_t r = 0; r < count; r++) {
    uint32_t v = static_cast<uint32_t>(r) * 2654435761u;
    char name[21];
    std::snprintf(name, sizeof name, "%c%cNAME%05u", "ABCDEFGHIJ"[v % 10], "\x80xyz"[(v >> 8) % 4], (v >> 12) % 300);
    std::string row(name);
    row.resize(20, ' ');
    std::string amount;
    if (v % 17 != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", (static_cast<double>((v >> 7) % 200000) - 50000.0) / 100.0);
      amount = text;
    }
    row += ixtest::num(amount, 9);
    out.push_back(row);
  }
  return out;
}

class ThreadedBuild : public IndexTest {
 protected:
  // The index file of expression, built with an arena of arena bytes and the keys
  // sorted on threads threads.
  std::string build(int32_t arena, int16_t threads, const char* expression, int16_t unique) {
    u4reset_all();
    rec.clear();
    open("t");
    EXPECT_EQ(m4init(arena, 0, 65536), arena);
    s4threads(threads);
    EXPECT_GE(i4create("k", expression, unique, 0, nullptr), 0) << expression;
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_TRUE(spool_files().empty());
    return read_file("K.NDX");
  }
};

}  // namespace

TEST_F(ThreadedBuild, SameFileOnOneThreadOnSeveralAndFromSpooledRuns) {
  struct Case {
    int32_t records;
    const char* expression;
    int16_t unique;
  } cases[] = {{150000, "NAME", 0},
               {150000, "NAME", 1},
               {150000, "AMOUNT", 0},
               {150000, "AMOUNT", 1},
               {100000, "NAME+STR(AMOUNT,9,2)", 0},
               {70000, "SUBSTR(NAME,3,4)", 0},
               {70000, "SUBSTR(NAME,3,4)", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + (c.unique ? " unique, " : ", ") + std::to_string(c.records));
    write_table("T.DBF", {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 9, 2}}, rows(c.records));
    const std::string spooled = build(64512, 1, c.expression, c.unique);
    const std::string one = build(32 << 20, 1, c.expression, c.unique);
    ASSERT_GT(one.size(), 512u);
    EXPECT_TRUE(one == spooled);
    for (int16_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(build(32 << 20, threads, c.expression, c.unique) == one);
    }
  }
}
