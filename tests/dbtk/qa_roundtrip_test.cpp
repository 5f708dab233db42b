// Listings read back into a table whose text holds bytes 0x80 and above: the CSV of
// list --raw (the table's own bytes) through append --raw, the CSV and the JSON lines
// (UTF-8 from the code page) through append with the same --encoding; all give the
// table back byte for byte. A CSV of table bytes appended without --raw is refused
// whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::make_table;

// An empty copy of a table file: its header with a count of 0, and the end mark.
std::string empty_copy(const std::string& table) {
  std::string empty = table.substr(0, dbtk_write::header_length(table));
  empty.replace(4, 4, std::string(4, '\0'));
  return empty + "\x1A";
}

// T.DBF with NAME C 8 and CITY C 6 holding every byte from 0x80 to 0xFF (eight a
// record), a comma, a quote and blanks among them, and one record deleted.
std::string write_high_table() {
  make_table("T", {"NAME C 8", "CITY C 6", "OK L"});
  std::string t = read_file("T.DBF");
  t.pop_back();  // the end mark
  int records = 0;
  for (int b = 0x80; b <= 0xFF; b += 8) {
    std::string r = records == 3 ? "*" : " ";
    for (int k = 0; k < 8; k++) r += static_cast<char>(b + k);
    r += records % 2 == 0 ? std::string("a,\"b\" ") : std::string(" \xE4x   ");
    r += records % 3 == 0 ? "T" : "F";
    t += r;
    records++;
  }
  t += '\x1A';
  t.replace(4, 4, std::string{static_cast<char>(records), 0, 0, 0});
  write_file("T.DBF", t);
  return t;
}

struct Trip {
  std::vector<std::string> list;    // list options
  std::vector<std::string> append;  // append options (the file comes after)
};

TEST(DbtkRoundTrip, HighBytesComeBackUnchanged) {
  TempDir dir;
  const std::string table = write_high_table();
  const std::vector<Trip> trips = {
      {{"--format", "csv", "--raw"}, {"--raw", "--csv"}},
      {{"--format", "csv", "--raw", "--encoding", "latin1"}, {"--raw", "--encoding", "latin1", "--csv"}},
      {{"--format", "csv"}, {"--csv"}},
      {{"--format", "csv", "--encoding", "cp850"}, {"--encoding", "cp850", "--csv"}},
      {{"--format", "csv", "--encoding", "latin1"}, {"--encoding", "latin1", "--csv"}},
      {{"--format", "jsonl"}, {"--jsonl"}},
      {{"--format", "jsonl", "--encoding", "cp850"}, {"--encoding", "cp850", "--jsonl"}},
      {{"--format", "jsonl", "--encoding", "latin1"}, {"--encoding", "latin1", "--jsonl"}},
  };
  for (const Trip& trip : trips) {
    SCOPED_TRACE(trip.list.back() + " " + trip.append.front());
    std::vector<std::string> list = {"list", "T"};
    list.insert(list.end(), trip.list.begin(), trip.list.end());
    RunResult listed = dbtk(list);
    ASSERT_EQ(listed.status, 0) << listed.err;
    write_file("listed", listed.out);
    write_file("COPY.DBF", empty_copy(table));
    std::vector<std::string> append = {"append", "COPY", "--quiet"};
    append.insert(append.end(), trip.append.begin(), trip.append.end());
    append.push_back("listed");
    RunResult r = dbtk(append);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file("COPY.DBF") == table);
  }
}

// Without --raw the CSV of table bytes is read as UTF-8: the bytes that are not UTF-8
// are refused, each with the hint, and nothing is written; standard input as well.
TEST(DbtkRoundTrip, TableBytesWithoutRawAreRefusedWhole) {
  TempDir dir;
  const std::string table = write_high_table();
  RunResult listed = dbtk({"list", "T", "--format", "csv", "--raw", "--fields", "NAME"});
  ASSERT_EQ(listed.status, 0);
  write_file("listed", listed.out);
  write_file("COPY.DBF", empty_copy(table));
  const std::string before = read_file("COPY.DBF");
  const std::string hint =
      ": NAME: the value is not UTF-8 text at byte 1 (a CSV that 'dbtk list --raw' wrote holds the table's own "
      "bytes: append it with --raw)\n";
  std::string want;
  for (int line = 2; line <= 17; line++) want += "dbtk: listed:" + std::to_string(line) + hint;
  RunResult r = dbtk({"append", "COPY", "--csv", "listed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  EXPECT_TRUE(read_file("COPY.DBF") == before);
  RunResult in = dbtk({"append", "COPY", "-", "--raw"}, listed.out);
  EXPECT_EQ(in.status, 0) << in.err;
  const std::vector<std::string> records = dbtk_write::records_of(read_file("COPY.DBF"));
  ASSERT_EQ(records.size(), 16u);
  EXPECT_EQ(records[0].substr(1, 8), "\x80\x81\x82\x83\x84\x85\x86\x87");
  EXPECT_EQ(records[15].substr(1, 8), "\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF");
}

// Numbers wider than a double's seventeen digits keep every digit through JSON lines.
TEST(DbtkRoundTrip, WideNumbersComeBackThroughJsonLines) {
  TempDir dir;
  make_table("W", {"V N 20 2", "S N 5 0"});
  write_file("w.csv", dbtk_write::csv("V,S", {"12345678901234567.89,-9999", "-9999999999999999.99,0", "0.01,12", ",",
                                              "98765432109876543.21,1"}));
  ASSERT_EQ(dbtk({"append", "W", "--csv", "w.csv"}).status, 0);
  const std::string table = read_file("W.DBF");
  RunResult listed = dbtk({"list", "W", "--format", "jsonl", "--fields", "V"});
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), "{\"_deleted\":false,\"V\":12345678901234567.89}");
  RunResult all = dbtk({"list", "W", "--format", "jsonl"});
  write_file("listed", all.out);
  write_file("COPY.DBF", empty_copy(table));
  RunResult r = dbtk({"append", "COPY", "--jsonl", "listed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file("COPY.DBF") == table);
}

}  // namespace
