// Keys of numeric and date fields whose text is not in the form a writer gives it
// (stray letters, blanks inside, a leading control byte, number text with separators,
// overflow rows of "*", wide fields): every builder (ixbuild, dbtk index, reindex)
// makes an index that check calls sound, a unique index holds one entry per stored
// key, and a seek finds every record whose text is a valid value.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine_test.h"
#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;

struct KeyCase {
  const char* name;
  ixtest::Field field;             // the field Q
  std::vector<std::string> texts;  // Q's bytes, record by record
  // The value a seek finds for each record whose text is valid: {record, key}.
  std::vector<std::pair<int, std::string>> seeks;
  int unique_keys;  // the entries of a unique index: one per stored key
};

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> all = {
      {"stray letters", {"Q", 'N', 4, 0}, {"   1", "  20", "   9", "  x5", "   7", "1x  "}, {{1, "1"}, {2, "20"}, {3, "9"}, {5, "7"}, {4, "0"}, {6, "1"}}, 5},
      {"blanks inside", {"Q", 'N', 6, 2}, {"  1.50", "1 2.50", " 3 .25", " -1.00", " 10.00"}, {{1, "1.5"}, {4, "-1"}, {5, "10"}}, 5},
      {"a leading control byte", {"Q", 'N', 4, 0}, {std::string("\x01  5", 4), "   5", "   0", std::string("\x7f-12", 4), " -12"},
       {{2, "5"}, {3, "0"}, {5, "-12"}}, 3},
      {"separators", {"Q", 'N', 8, 2}, {"1,200.00", " 1200.00", "    1.00", "   -1.50", "1,200.  ", "  999.99"},
       {{2, "1200"}, {3, "1"}, {4, "-1.5"}, {6, "999.99"}, {1, "1"}, {5, "1"}}, 4},
      {"separators without decimals", {"Q", 'N', 8, 0}, {"1,200.00", "  1,200.", "    1200", "       1", "   +1200"},
       {{3, "1200"}, {4, "1"}}, 2},
      {"overflow rows", {"Q", 'N', 6, 2}, {"******", " -3.00", "**.***", "  0.50", " -0.01", "  0.00"},
       {{2, "-3"}, {4, "0.5"}, {5, "-0.01"}, {6, "0"}}, 4},
      {"a wide field", {"Q", 'N', 90, 3}, {std::string(85, ' ') + "1.500", std::string(77, ' ') + "1,000,000.000",
                                           std::string(89, ' ') + "x", std::string(84, ' ') + "-2.250"},
       {{1, "1.5"}, {4, "-2.25"}}, 3},
      {"wider than the conversion buffer", {"Q", 'N', 200, 0}, {std::string(200, '*'), std::string(199, ' ') + "7",
                                                                   std::string(150, '*') + std::string(50, '1')},
       {}, 1},
      {"more digits than a number holds", {"Q", 'N', 20, 0}, {"12345678901234567890", "12345678901234567891", "                   5"},
       {{3, "5"}}, 2},
      {"decimals past 15", {"Q", 'N', 20, 18}, {"0.500000000000000000", "x.25", "1.250000000000000000", " .75"},
       {{1, "0.5"}, {3, "1.25"}, {4, "0.75"}}, 4},
      {"decimals past the field", {"Q", 'N', 10, 12}, {"       1.5", "        12", "x         ", "         7"},
       {{2, "12"}, {4, "7"}}, 4},
      {"dates", {"Q", 'D', 8, 0}, {"20200101", "20200102", "2020 1 3", "20200104", "198.0119", "        ", "2020x105"},
       {{1, "2020-01-01"}, {2, "2020-01-02"}, {4, "2020-01-04"}}, 6},
  };
  return all;
}

// The record numbers a seek printed (the first column of its table).
std::vector<int> records_of(const std::string& out) {
  std::vector<int> found;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the head line
  while (std::getline(lines, line)) found.push_back(std::stoi(line));
  return found;
}

std::string sound(const std::string& name, size_t keys) {
  return name + ": sound, " + std::to_string(keys) + " key" + (keys == 1 ? "" : "s") + ", 1 level\n";
}

TEST(DbtkKeys, TextsNotInTheirWrittenFormGiveSoundIndexesEverywhere) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("T.DBF", ixtest::table_bytes({c.field}, c.texts));
    const std::string table = read_file("T.DBF");
    ASSERT_EQ(run_program({bin("ixbuild"), "T", "IX", "Q"}).status, 0);
    ASSERT_EQ(dbtk({"index", "T", "DX", "Q"}).status, 0);
    ASSERT_EQ(dbtk({"index", "T", "UX", "Q", "--unique"}).status, 0);
    RunResult checked = dbtk({"check", "T", "IX", "DX", "UX"});
    EXPECT_EQ(checked.out, sound("IX.NDX", c.texts.size()) + sound("DX.NDX", c.texts.size()) +
                               sound("UX.NDX", static_cast<size_t>(c.unique_keys)));
    EXPECT_EQ(checked.status, 0);
    // ixbuild and dbtk index store the same entries.
    EXPECT_EQ(read_file("IX.NDX").substr(512), read_file("DX.NDX").substr(512));
    ASSERT_EQ(dbtk({"reindex", "T", "IX", "DX", "UX"}).status, 0);
    EXPECT_EQ(dbtk({"check", "T", "IX", "DX", "UX"}).out, checked.out);
    for (const auto& [record, key] : c.seeks) {
      SCOPED_TRACE(key);
      RunResult r = dbtk({"seek", "T", "DX", key});
      EXPECT_EQ(r.status, 0) << r.err;
      const std::vector<int> found = records_of(r.out);
      EXPECT_NE(std::find(found.begin(), found.end(), record), found.end()) << r.out;
    }
    EXPECT_EQ(read_file("T.DBF"), table);
  }
}

// A leaf entry after the first that names a child page (cust's names index: root 13,
// leaves 1 to 12, entries of 28 bytes): check reports it, the engine's descent never
// follows it (every record listed once, every seek finds its records), reindex repairs.
TEST(DbtkKeys, ALeafEntryNamingAChildIsAFaultTheEngineDoesNotFollow) {
  TempDir dir;
  write_file("cust.dbf", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf"));
  ASSERT_EQ(dbtk({"index", "cust", "names", "UPPER(NAME)"}).status, 0);
  const std::string whole = dbtk({"list", "cust", "--format", "csv"}).out;
  std::string ndx = read_file("NAMES.NDX");
  ASSERT_EQ(ixtest::get32(ndx, 0), 13u);
  ixtest::put32(ndx, 512 + 4 + 28, 2);
  write_file("NAMES.NDX", ndx);
  RunResult r = dbtk({"check", "cust", "names"});
  EXPECT_EQ(r.out, "NAMES.NDX: 1 leaf entry with a child page: page 1 entry 1 of a leaf names child page 2\n");
  EXPECT_EQ(r.status, 1);
  const auto rows = [](std::string csv) {
    std::vector<std::string> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(rows(dbtk({"list", "cust", "--index", "names", "--format", "csv"}).out), rows(whole));
  RunResult seek = dbtk({"seek", "cust", "names", "ANNA", "--prefix", "--format", "csv"});
  EXPECT_EQ(seek.status, 0);
  ASSERT_EQ(dbtk({"reindex", "cust", "names"}).status, 0);
  EXPECT_EQ(dbtk({"seek", "cust", "names", "ANNA", "--prefix", "--format", "csv"}).out, seek.out);
  EXPECT_EQ(dbtk({"check", "cust", "names"}).out, "NAMES.NDX: sound, 200 keys, 2 levels\n");
}

}  // namespace
