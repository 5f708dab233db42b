// One key per record: for the records whose keys are easy to get wrong (computed
// numbers, date texts that hold no date, numeric fields holding their overflow row,
// short texts of an IIF), a rewrite through a built index finds the entry the build
// made, and after every step the index equals a fresh build of the same table.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test.h"
#include "fault_sys.h"
#include "index/index_internal.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

std::vector<Entry> sorted(std::vector<Entry> v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.record < b.record; });
  return v;
}

struct Step {
  int32_t record;                   // 0 appends
  std::vector<std::string> fields;  // every field's text
};

struct Stored {
  int32_t record;
  std::string key;  // the stored key the record must have
};

struct Case {
  const char* name;
  std::vector<FieldDef> fields;
  std::vector<std::vector<std::string>> records;
  const char* expression;
  std::vector<Step> steps;
  std::vector<Stored> stored;  // after the steps
};

class KeyTest : public EngineTest {};

TEST_F(KeyTest, RewritesFindTheBuiltEntryAndMatchAFreshBuild) {
  const Case cases[] = {
      // The build keeps 2 decimals of a computed number; maintenance must store the same.
      {"computed number",
       {{"NUM", 'N', 8, 3}},
       {{"   1.000"}, {"   2.000"}, {"  -1.000"}, {"   1.001"}},
       "NUM/3",
       {{1, {"   4.000"}}, {4, {"   1.000"}}, {0, {"   0.010"}}, {3, {"  -2.000"}}, {2, {"   1.001"}}},
       {{1, num(1.33)}, {2, num(0.33)}, {3, num(-0.67)}, {4, num(0.33)}, {5, num(0.0)}}},
      // A date text that holds no date is stored as 1.0E100, after every date.
      {"date text without a date",
       {{"BORN", 'D', 8, 0}},
       {{"20231345"}, {"19990101"}, {"        "}, {"2000ab01"}},
       "BORN",
       {{1, {"20000101"}}, {2, {"19990230"}}, {0, {"20231301"}}, {4, {"19700101"}}, {3, {"xxxxxxxx"}}},
       {{1, num(2451545)}, {2, num(1.0E100)}, {3, num(1.0E100)}, {4, num(2440588)}, {5, num(1.0E100)}}},
      // A numeric field holding its overflow row reads as 0: that is its key, in the
      // build, in maintenance and for a search of 0.
      {"numeric overflow row",
       {{"NUM", 'N', 6, 2}},
       {{"******"}, {" 12.50"}, {" -3.00"}, {"  0.00"}},
       "NUM",
       {{1, {"  5.00"}}, {2, {"******"}}, {0, {"******"}}, {3, {"**.***"}}, {0, {" -1.00"}}},
       {{1, num(5)}, {2, num(0)}, {3, num(0)}, {4, num(0)}, {5, num(0)}, {6, num(-1)}}},
      // A number text not in the form a writer gives it is keyed as the number it reads
      // as ("1,200.00" as 1, what VAL gives), in the text of that number; blanks inside
      // the digits keep the key they always had (made zeros).
      {"number text not in its written form",
       {{"NUM", 'N', 8, 2}},
       {{"1,200.00"}, {"    1.00"}, {"  -x.50"}, {" 1200.00"}},
       "NUM",
       {{1, {"  1,200."}}, {0, {"+1200.00"}}, {2, {"1 2 3.00"}}, {3, {"***12.50"}}, {0, {"\t   2.00"}}},
       {{1, num(1)}, {2, num(10203)}, {3, num(0)}, {4, num(1200)}, {5, num(1200)}, {6, num(2)}}},
      // A date read from a text that is not eight digits is keyed by its day.
      {"date text not in its written form",
       {{"BORN", 'D', 8, 0}},
       {{"2020 1 3"}, {"20200102"}, {"198.0119"}},
       "BORN",
       {{2, {"2020 1 1"}}, {0, {" 2020101"}}, {3, {"19990101"}}, {1, {"2020 1 3"}}},
       {{1, num(2458852)}, {2, num(2458850)}, {3, num(2451180)}, {4, num(1794839)}}},
      // The blank record takes the long branch, so the key length is 10; the short
      // branch's 3 characters are padded with blanks wherever the key is computed.
      {"short texts of an IIF",
       {{"NAME", 'C', 10, 0}, {"FLAG", 'C', 1, 0}},
       {{"ABCDEFGHIJ", "Y"}, {"ABCDEFGHIJ", "N"}, {"ABX", "Y"}, {"ZZZZ", "Y"}},
       "IIF(FLAG=\"Y\", SUBSTR(NAME,1,3), NAME)",
       {{1, {"ABCDEFGHIJ", "N"}}, {2, {"ABCDEFGHIJ", "Y"}}, {3, {"ABQ", "Y"}}, {0, {"MNOPQ", "Y"}}, {4, {"ZZZZ", "N"}}},
       {{1, "ABCDEFGHIJ"}, {2, "ABC       "}, {3, "ABQ       "}, {4, "ZZZZ      "}, {5, "MNO       "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u4reset_all();
    rec.clear();
    std::vector<std::string> records;
    for (const auto& r : c.records) records.push_back(record_of(r));
    ASSERT_GE(make_table("K.DBF", c.fields, records), 0);
    int16_t index = i4create("K", c.expression, 0, 0, nullptr);
    ASSERT_GE(index, 0);
    for (size_t s = 0; s < c.steps.size(); s++) {
      SCOPED_TRACE(s);
      const Step& step = c.steps[s];
      if (step.record > 0) {
        ASSERT_EQ(d4go(step.record), 0);
      }
      for (size_t k = 0; k < step.fields.size(); k++) set_field(static_cast<int>(k), step.fields[k]);
      ASSERT_EQ(d4write(step.record), 0);
      std::vector<Entry> maintained = walk(index);
      ASSERT_EQ(i4reindex(index), 0);
      std::vector<Entry> built = walk(index);
      EXPECT_EQ(maintained.size(), built.size());
      EXPECT_EQ(sorted(maintained), sorted(built));
    }
    for (const Stored& s : c.stored) {
      SCOPED_TRACE(s.record);
      ASSERT_EQ(d4go(s.record), 0);
      const uint8_t* key = i4key(index);
      ASSERT_NE(key, nullptr);
      std::string stored(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length(index)));
      EXPECT_EQ(Entry({stored, s.record}), Entry({s.key, s.record}));
      // The record's own key finds its entry, and removing it leaves a fresh build's
      // entries without it.
      EXPECT_EQ(i3go(index, key, key_length(index), s.record), 0);
    }
    for (const Stored& s : c.stored) {
      ASSERT_EQ(d4go(s.record), 0);
      std::string key(reinterpret_cast<const char*>(i4key(index)), static_cast<size_t>(key_length(index)));
      std::vector<Entry> before = walk(index);
      ASSERT_EQ(i3remove(index, bytes(key), s.record), 0);
      before.erase(std::find(before.begin(), before.end(), Entry{key, s.record}));
      EXPECT_EQ(walk(index), before);
    }
    EXPECT_TRUE(walk(index).empty());
    EXPECT_TRUE(rec.reports.empty());
  }
}

// The build itself stores those keys (rebuilt from the table as written above, the
// entries come back in the order their stored keys compare).
TEST_F(KeyTest, TheBuildOrdersEntriesAsTheirStoredKeysCompare) {
  ASSERT_GE(make_table("O.DBF", {{"NUM", 'N', 6, 2}},
                       {record_of({" -1.00"}), record_of({"******"}), record_of({"  0.50"}), record_of({" -0.01"})}),
            0);
  int16_t index = i4create("O", "NUM", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  EXPECT_EQ(walk(index), (std::vector<Entry>{{num(-1), 1}, {num(-0.01), 4}, {num(0), 2}, {num(0.5), 3}}));
  EXPECT_EQ(i4seek(index, bytes(num(0))), 0);
  EXPECT_EQ(i4recno(index), 2);
  // Texts not in their written form, each sorted where its stored key compares.
  ASSERT_GE(make_table("P.DBF", {{"NUM", 'N', 8, 2}, {"BORN", 'D', 8, 0}},
                       {record_of({"1,200.00", "2020 1 3"}), record_of({"    0.50", "20200104"}),
                        record_of({"   x5.00", "198.0119"}), record_of({"   -1.00", "20200102"})}),
            0);
  index = i4create("P", "NUM", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  EXPECT_EQ(walk(index), (std::vector<Entry>{{num(-1), 4}, {num(0), 3}, {num(0.5), 2}, {num(1), 1}}));
  index = i4create("B", "BORN", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  EXPECT_EQ(walk(index),
            (std::vector<Entry>{{num(1793397), 3}, {num(2458851), 4}, {num(2458852), 1}, {num(2458853), 2}}));
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace

namespace {

// A rebuild whose compile fails (here: no memory for the compiled code) keeps the
// expression the index had: the next rewrite still computes keys and maintains it.
TEST_F(KeyTest, ARebuildThatCannotCompileKeepsTheExpression) {
  ASSERT_GE(make_table("K.DBF", {{"NAME", 'C', 4, 0}}, {record_of({"BBBB"}), record_of({"AAAA"})}), 0);
  int16_t index = i4create("K", "NAME", 0, 0, nullptr);
  ASSERT_GE(index, 0);
  {
    FaultSys faults;
    faults.fail_from(FaultSys::Op::alloc, 1);
    EXPECT_EQ(i4reindex(index), -1);
  }
  ASSERT_NE(i3index(index)->expression, nullptr);
  ASSERT_EQ(d4go(1), 0);
  set_field(0, "CCCC");
  ASSERT_EQ(d4write(1), 0);
  std::vector<Entry> maintained = walk(index);
  ASSERT_EQ(i4reindex(index), 0);
  EXPECT_EQ(sorted(maintained), sorted(walk(index)));
  ASSERT_EQ(maintained.size(), 2u);
  EXPECT_EQ(maintained[1].key, "CCCC");
}

}  // namespace
