// Index creation failures and bad input: the exact reports, the index state closed
// again, and no spool file left behind; spooled builds and their spool file.
#include <cstdio>

#include "index_test_fixture.h"

using ixtest::Field;
using ixtest::IndexFile;

namespace {

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

}  // namespace

class CreateFailure : public IndexTest {
 protected:
  void SetUp() override {
    write_table("CUST.DBF", {{"NAME", 'C', 10, 0}, {"LONG", 'C', 100, 0}, {"ONE", 'C', 1, 0}, {"BIRTH", 'D', 8, 0}},
                {"alpha", "beta"});
    open("cust");
  }
};

TEST_F(CreateFailure, EachFailureIsReportedOnceAndClosesTheIndex) {
  struct Case {
    const char* name;
    const char* expression;
    std::vector<Report> reports;
  } cases[] = {
      {"k", "SUBSTR(NAME,1,0)", {{370, {"K.NDX", "Expression:", "SUBSTR(NAME,1,0)"}}}},
      {"k", "LONG+ONE", {{370, {"K.NDX", "Expression:", "LONG+ONE"}}}},
      {"k", "NAME+", {{580, {"NAME+"}}}},
      {"k", "(NAME", {{560, {"(NAME"}}}},
      {"k", "NAME+1", {{550, {"Expression:", "NAME+1", "", "Function:", "+"}}}},
      {"k", "NOSUCH", {{270, {"NOSUCH"}}, {580, {"NOSUCH"}}}},
      {"k", "NOBODY->NAME", {{500, {"NOBODY->NAME"}}}},
      {"k", "STOD(\"20230230\")", {{515, {"20230230"}}}},
      {"nodir/k", "NAME", {{100, {"NODIR/K.NDX"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    rec.clear();
    EXPECT_EQ(i4create(c.name, c.expression, 0, 0, nullptr), -1);
    EXPECT_EQ(rec.reports, c.reports);
    EXPECT_EQ(i4lookup(c.name), -1);
    EXPECT_EQ(d4ptr()->index_head, -1);
    EXPECT_EQ(d4ptr()->selected_index, -1);
    EXPECT_TRUE(spool_files().empty());
  }
  // Nothing was kept: a good build afterwards works with a fresh state.
  rec.clear();
  EXPECT_GE(i4create("k", "NAME", 0, 0, nullptr), 0);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(CreateFailure, NoCurrentTable) {
  g_engine.current = -1;
  EXPECT_EQ(i4create("k", "NAME", 0, 0, nullptr), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{100, {"K.NDX"}}}));
  EXPECT_FALSE(file_exists("K.NDX"));
}

// Tables whose file disagrees with itself: the file length decides the record count.
TEST_F(IndexTest, TheFileLengthDecidesTheRecordCount) {
  std::vector<std::string> names = {"ed", "cy", "bo", "al"};
  // A header that claims 1000 records for a file that holds 4.
  write_table("A.DBF", {{"NAME", 'C', 4, 0}}, names, 1000);
  // A last record cut short (and no end-of-file byte): only 3 whole records.
  std::string cut = ixtest::table_bytes({{"NAME", 'C', 4, 0}}, names);
  cut.resize(cut.size() - 3);
  write_file("B.DBF", cut);
  open("a");
  ASSERT_GE(i4create("a", "NAME", 0, 0, nullptr), 0);
  open("b");
  ASSERT_GE(i4create("b", "NAME", 0, 0, nullptr), 0);
  EXPECT_TRUE(rec.reports.empty());
  auto records = [](const IndexFile& f) {
    std::vector<int32_t> out;
    for (const ixtest::LeafKey& k : f.keys()) out.push_back(k.record);
    return out;
  };
  EXPECT_EQ(records(index_file("A.NDX")), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(records(index_file("B.NDX")), (std::vector<int32_t>{3, 2, 1}));
}

// A table large enough that the key sort spools to a "T4" file.
class SpooledBuild : public IndexTest {
 protected:
  static constexpr int kRecords = 12000;
  void SetUp() override {
    std::vector<std::string> records;
    for (int i = 0; i < kRecords; i++) {
      char name[32];
      // Few distinct keys, so that equal keys run across every spooled run.
      std::snprintf(name, sizeof name, "name%02d", (i * 7919) % 37);
      records.push_back(padded(name, 20));
    }
    write_table("BIG.DBF", {{"NAME", 'C', 20, 0}}, records);
  }
};

namespace {
std::vector<std::string>* g_seen_spool = nullptr;
int32_t g_fail_at = 0;
// Looks at the directory while the last records are read: by then runs are spooled.
int16_t watch_spool() {
  int32_t r = d4recno();
  if (g_fail_at != 0 && r == g_fail_at) return -1;
  if (r == 11990 && g_seen_spool != nullptr) {
    for (const std::string& f : TempDir::files_in("."))
      if (f.size() == 8 && f.compare(0, 2, "T4") == 0) g_seen_spool->push_back(f);
  }
  return 0;
}
}  // namespace

TEST_F(SpooledBuild, MergedOrderEqualsTheInMemoryOrder) {
  std::vector<std::string> seen;
  g_seen_spool = &seen;
  g_fail_at = 0;
  open("big");
  ASSERT_GE(i4create("spooled", "NAME", 0, 0, watch_spool), 0);
  g_seen_spool = nullptr;
  EXPECT_EQ(seen.size(), 1u);          // a spool file was in use ...
  EXPECT_TRUE(spool_files().empty());  // ... and is gone
  std::string spooled = read_file("SPOOLED.NDX");

  // The same build with an arena large enough for every key in memory.
  u4reset_all();
  ASSERT_EQ(d4init_all(10, 10, 12, 3000, 4 * 1024 * 1024), 0);
  open("big");
  ASSERT_GE(i4create("memory", "NAME", 0, 0, nullptr), 0);
  EXPECT_EQ(read_file("MEMORY.NDX"), spooled);

  // Equal keys in record-number order throughout.
  std::vector<ixtest::LeafKey> keys = IndexFile{spooled}.keys();
  ASSERT_EQ(keys.size(), static_cast<size_t>(kRecords));
  for (size_t i = 1; i < keys.size(); i++) {
    ASSERT_LE(keys[i - 1].key, keys[i].key);
    if (keys[i - 1].key == keys[i].key) {
      ASSERT_LT(keys[i - 1].record, keys[i].record);
    }
  }
}

TEST_F(SpooledBuild, AFailedSpooledBuildRemovesTheSpoolFile) {
  std::vector<std::string> seen;
  g_seen_spool = &seen;
  g_fail_at = 11995;
  open("big");
  EXPECT_EQ(i4create("spooled", "NAME", 0, 0, watch_spool), -1);
  g_seen_spool = nullptr;
  g_fail_at = 0;
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(spool_files().empty());
  EXPECT_TRUE(rec.reports.empty());  // the filter's failure is its own to report
}

TEST_F(SpooledBuild, UniqueAcrossRunsKeepsTheFirstRecordOfEachKey) {
  open("big");
  ASSERT_GE(i4create("u", "NAME", 1, 0, nullptr), 0);
  std::vector<ixtest::LeafKey> keys = index_file("U.NDX").keys();
  ASSERT_EQ(keys.size(), 37u);
  for (const ixtest::LeafKey& k : keys) {
    // The lowest record whose name has this number: the first i with i*7919 % 37 == n.
    int n = std::stoi(k.key.substr(4, 2));
    int first = 0;
    while ((first * 7919) % 37 != n) first++;
    EXPECT_EQ(k.record, first + 1) << k.key;
  }
}
