// dbtk append beside other writers and readers, all real processes on one table with
// two indexes: every record once, the header count right, both indexes sound and equal
// to a new build, and no reader ever failing or printing a torn record.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::finish;
using dbtk_write::start;

// The reader: lists the table and seeks a prefix in a loop until STOP appears; prints
// every line of their output that is not a whole record of the writers' form, and any
// run that ended other than with 0 or 1; at the end "rounds N".
const char* kReader =
    "n=0; while [ ! -e STOP ]; do"
    "  $DBTK list T --format csv > list.out 2>&1; s=$?; [ $s -le 1 ] || echo \"list ended with $s\";"
    "  tr -d '\\r' < list.out | grep -v -E '^(_deleted,NAME,AMOUNT|,[A-Z][0-9]?-[0-9]{5},[0-9]+\\.[0-9]{2})$';"
    "  $DBTK seek T NAMES P3- --prefix --format csv > seek.out 2>&1; s=$?; [ $s -le 1 ] || echo \"seek ended with $s\";"
    "  tr -d '\\r' < seek.out | grep -v -E '^(_deleted,NAME,AMOUNT|,P3-[0-9]{5},[0-9]+\\.[0-9]{2})$';"
    "  n=$((n+1)); done; echo rounds $n";

pid_t start_reader() {
  return start({"/bin/sh", "-c", "DBTK=" + bin("dbtk") + "; " + kReader}, "reader.out", "reader.err");
}

void stop_reader(pid_t reader) {
  write_file("STOP", "");
  EXPECT_EQ(finish(reader), 0);
  const std::string seen = read_file("reader.out");
  EXPECT_EQ(seen.rfind("rounds ", 0), 0u) << seen;
  EXPECT_EQ(read_file("reader.err"), "");
}

void make_indexed_table() {
  dbtk_write::make_table("T", {"NAME C 12", "AMOUNT N 10 2"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
}

// The writers' records as list --format csv prints them, sorted.
std::vector<std::string> listed_sorted() {
  RunResult l = dbtk({"list", "T", "--format", "csv"});
  EXPECT_EQ(l.status, 0) << l.err;
  std::vector<std::string> lines;
  std::istringstream in(l.out);
  std::string line;
  std::getline(in, line);  // the head line
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void expect_sound_and_as_built() {
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "NAMES", "NAME"));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "AMOUNTS", "AMOUNT"));
}

TEST(DbtkAppendConcurrent, EightAppendersAndAReader) {
  TempDir dir;
  make_indexed_table();
  std::vector<std::string> expected;
  for (int p = 1; p <= 8; p++) {
    std::string text = "NAME,AMOUNT\n";
    for (int i = 0; i < 2000; i++) {
      char line[64];
      std::snprintf(line, sizeof line, "P%d-%05d,%d.%02d", p, i, p * 10000 + i, i % 100);
      text += std::string(line) + "\n";
      expected.push_back("," + std::string(line) + "\r");
    }
    write_file("in" + std::to_string(p) + ".csv", text);
  }
  std::sort(expected.begin(), expected.end());

  const pid_t reader = start_reader();
  std::vector<pid_t> writers;
  for (int p = 1; p <= 8; p++)
    writers.push_back(start({bin("dbtk"), "append", "T", "--quiet", "--index", "NAMES", "--index", "AMOUNTS", "--csv",
                             "in" + std::to_string(p) + ".csv"},
                            "w" + std::to_string(p) + ".out", "w" + std::to_string(p) + ".err"));
  for (size_t k = 0; k < writers.size(); k++) {
    EXPECT_EQ(finish(writers[k]), 0) << read_file("w" + std::to_string(k + 1) + ".err");
    EXPECT_EQ(read_file("w" + std::to_string(k + 1) + ".err"), "");
  }
  stop_reader(reader);

  EXPECT_TRUE(listed_sorted() == expected);
  EXPECT_EQ(dbtk_write::header_count(read_file("T.DBF")), 16000u);
  expect_sound_and_as_built();
}

// The protocol between programs: dbtk and a writer on the engine alone, appending one
// record at a time under the append lock, at once.
TEST(DbtkAppendConcurrent, BesideAnotherProgramOnTheEngine) {
  TempDir dir;
  make_indexed_table();
  std::string text = "NAME,AMOUNT\n";
  for (int i = 0; i < 2000; i++)
    text += "P1-" + std::to_string(100000 + i).substr(1) + "," + std::to_string(i) + ".50\n";
  write_file("in.csv", text);
  const pid_t reader = start_reader();
  const pid_t other = start({bin("dbtk_engine_writer"), "T", "E", "2000", "NAMES", "AMOUNTS"}, "e.out", "e.err");
  const pid_t writer = start({bin("dbtk"), "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"},
                             "w.out", "w.err");
  EXPECT_EQ(finish(writer), 0) << read_file("w.err");
  EXPECT_EQ(finish(other), 0) << read_file("e.err");
  stop_reader(reader);

  std::set<std::string> names;
  for (const std::string& line : listed_sorted()) names.insert(line.substr(0, line.find(',', 1)));
  EXPECT_EQ(names.size(), 4000u);
  EXPECT_EQ(names.count(",E-01999"), 1u);
  EXPECT_EQ(names.count(",P1-01999"), 1u);
  EXPECT_EQ(listed_sorted().size(), 4000u);
  EXPECT_EQ(dbtk_write::header_count(read_file("T.DBF")), 4000u);
  expect_sound_and_as_built();
}

}  // namespace
