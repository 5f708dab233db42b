// An index with a damaged page: every command that goes through the page says which
// index, which page and what is wrong with it, and how to mend it; ends with status 1;
// and leaves the table and the index as they were (a failed writer rolls back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "le_bytes.h"
#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

// CUST.DBF (NAME C 20, AMOUNT N 10 2) with 200 records N1 .. N200, and NAMES.NDX on
// NAME: a root over leaves of 18 keys. The first key is N1, so a command on N1 or on a
// key before it (A) goes down the root's first entry to the first leaf.
void write_fixture() {
  ASSERT_EQ(dbtk({"create", "cust", "--fields", "NAME C 20, AMOUNT N 10 2"}).status, 0);
  std::vector<std::string> rows;
  for (int i = 1; i <= 200; i++) rows.push_back("N" + std::to_string(i) + "," + std::to_string(i));
  write_file("in.csv", csv("NAME,AMOUNT", rows));
  ASSERT_EQ(dbtk({"append", "cust", "--csv", "in.csv"}).status, 0);
  ASSERT_EQ(dbtk({"index", "cust", "names", "NAME"}).status, 0);
  write_file("one.csv", csv("NAME,AMOUNT", {"A,5"}));
}

// The page layout: block 0 is the header (root block at offset 0, entry size at 18);
// a page holds its key count at 0 and its entries from 4, each beginning with the
// child block.
struct Layout {
  uint32_t root, entry_size, first_leaf;
};
Layout layout_of(const std::string& ndx) {
  const uint32_t root = lebytes::get32(ndx, 0);
  const uint32_t entry_size = lebytes::get32(ndx, 18) & 0xFFFF;
  return {root, entry_size, lebytes::get32(ndx, root * 512 + 4)};
}

TEST(DbtkPageFault, EachCommandNamesTheIndexThePageAndTheFault) {
  TempDir dir;
  write_fixture();
  const std::string good = read_file("NAMES.NDX");
  const Layout at = layout_of(good);
  const std::string root = std::to_string(at.root), leaf = std::to_string(at.first_leaf);
  ASSERT_EQ(good.size(), 14u * 512);  // 12 leaves and the root
  const std::string repair = "; run 'dbtk reindex cust NAMES.NDX'\n";
  struct Damage {
    const char* what;
    void (*apply)(std::string&, const Layout&);
    std::string said;  // after "dbtk: NAMES.NDX: "
  };
  const Damage damages[] = {
      {"key count past a page",
       [](std::string& f, const Layout& l) {
         f[l.root * 512] = static_cast<char>(300 & 0xFF);
         f[l.root * 512 + 1] = static_cast<char>(300 >> 8);
       },
       "page " + root + " is damaged: its key count 300 is more than a page holds (18) (error 320)"},
      {"child past the end", [](std::string& f, const Layout& l) { lebytes::put32(f, l.root * 512 + 4, 99); },
       "page " + root + " is damaged: its entry 1 leads to page 99, which lies past the end of the file (error 140)"},
      {"child back to the root", [](std::string& f, const Layout& l) { lebytes::put32(f, l.root * 512 + 4, l.root); },
       "page " + root + " is damaged: its entry 1 leads back to page " + root + ", above it in the tree (error 320)"},
      {"a leaf of zeros",
       [](std::string& f, const Layout& l) { f.replace(l.first_leaf * 512, 512, std::string(512, '\0')); },
       "page " + leaf + " is damaged: it holds no keys, though it is below the root (error 320)"},
      {"the file cut short", [](std::string& f, const Layout&) { f.resize(6 * 512); },
       "its header is damaged: the file is cut short: it holds 6 of its 14 pages (error 320)"},
  };
  const std::string appended = "dbtk: cust: nothing was appended: the table and its indexes are as they were";
  struct Command {
    std::vector<std::string> args;
    std::string after;  // what the command says after the fault, when it reached a page
  };
  const Command commands[] = {
      {{"append", "cust", "--csv", "one.csv", "--index", "names"}, appended + " (record 1 of 1 failed)\n"},
      {{"update", "cust", "1", "NAME=A", "--index", "names"}, ""},
      {{"seek", "cust", "names", "N1"}, ""},
      {{"list", "cust", "--index", "names", "--format", "csv"}, ""},
  };
  const std::string table = read_file("CUST.DBF");
  for (const Damage& d : damages) {
    std::string bad = good;
    d.apply(bad, at);
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(d.what) + ": " + c.args[0]);
      write_file("NAMES.NDX", bad);
      RunResult r = dbtk(c.args);
      // A header fault is found when the index is opened, before any record is tried.
      const bool opened = std::string(d.what) != "the file cut short";
      EXPECT_EQ(r.err, "dbtk: NAMES.NDX: " + d.said + repair + (opened ? c.after : ""));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out.find("N1,"), std::string::npos) << r.out;
      EXPECT_EQ(read_file("CUST.DBF"), table);
      EXPECT_EQ(read_file("NAMES.NDX"), bad);
    }
  }
  // The repair the message names mends each of them.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bad = good;
    d.apply(bad, at);
    write_file("NAMES.NDX", bad);
    EXPECT_EQ(dbtk({"reindex", "cust", "NAMES.NDX"}).status, 0);
    // The build's own bytes, but for the change counter (header offset 8) it raised.
    std::string mended = read_file("NAMES.NDX");
    EXPECT_NE(lebytes::get32(mended, 8), lebytes::get32(good, 8));
    lebytes::put32(mended, 8, lebytes::get32(good, 8));
    EXPECT_TRUE(mended == good);
  }
}

// A branch entry without a child, reached by a seek below it.
TEST(DbtkPageFault, AnEntryWithoutAChildIsSaid) {
  TempDir dir;
  write_fixture();
  std::string bad = read_file("NAMES.NDX");
  const Layout at = layout_of(bad);
  lebytes::put32(bad, at.root * 512 + 4, 0xFFFFFFF0u);  // a negative child block
  write_file("NAMES.NDX", bad);
  RunResult r = dbtk({"seek", "cust", "names", "N1"});
  EXPECT_EQ(r.err, "dbtk: NAMES.NDX: page " + std::to_string(at.root) +
                       " is damaged: its entry 1 leads to no page (-16) (error 320); run 'dbtk reindex cust "
                       "NAMES.NDX'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
