// dbtk check and reindex: sound for what the builders write; a fixture for each kind
// of fault, made by overwriting bytes of a good index at offsets of its layout, reported
// with exit 1; reindex repairing every fixture with a sound header to the file dbtk
// index writes; a rebuild killed midway found faulty and repaired by a second one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "engine_test.h"
#include "index/index.h"
#include "index_files.h"
#include "read_fixture.h"
#include "table/table.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::four_byte_keys;
using dbtk_read::shell;
using ixtest::get32;
using ixtest::put32;

// K.DBF: 500 records of a four-byte key (42 a page): 12 leaves under one root branch.
void write_key_table(int count = 500) {
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, four_byte_keys(count)));
}

// Offsets in the index built over K.DBF.
size_t page(int32_t k) { return static_cast<size_t>(k) * 512; }
size_t entry(int32_t k, int i) { return page(k) + 4 + static_cast<size_t>(i) * 12; }
int32_t root(const std::string& f) { return static_cast<int32_t>(get32(f, 0)); }
int32_t child(const std::string& f, int i) { return static_cast<int32_t>(get32(f, entry(root(f), i))); }

struct Fixture {
  const char* name;
  std::function<void(std::string& ndx, std::string& dbf)> damage;
  std::string fault;  // the start of the line that must be printed
  bool sound_header;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"missing key",
       [](std::string& f, std::string&) {
         const int32_t leaf = child(f, 0);
         f.erase(entry(leaf, 0), 12);  // the first entry taken out, the others move up
         f.insert(entry(leaf, 41), std::string(12, '\0'));
         put32(f, page(leaf), 41);
       },
       "K.NDX: 1 missing key: missing key for record ", true},
      {"extra key",
       [](std::string& f, std::string&) {
         const int32_t leaf = static_cast<int32_t>(get32(f, entry(root(f), 11)));
         const int n = static_cast<int>(get32(f, page(leaf)));
         f.replace(entry(leaf, n), 12, f.substr(entry(leaf, n - 1), 12));
         put32(f, page(leaf), static_cast<uint32_t>(n + 1));
       },
       "K.NDX: 1 record listed twice: record ", true},
      {"two keys swapped",
       [](std::string& f, std::string&) {
         const int32_t leaf = child(f, 0);
         const std::string a = f.substr(entry(leaf, 0) + 8, 4);
         f.replace(entry(leaf, 0) + 8, 4, f.substr(entry(leaf, 1) + 8, 4));
         f.replace(entry(leaf, 1) + 8, 4, a);
       },
       "K.NDX: 1 key out of order: keys out of order at page ", true},
      {"wrong record number", [](std::string& f, std::string&) { put32(f, entry(child(f, 0), 3) + 4, 499); },
       "K.NDX: 1 record listed twice: record 499 listed twice", true},
      {"page reached twice",
       [](std::string& f, std::string&) { put32(f, entry(root(f), 1), static_cast<uint32_t>(child(f, 0))); },
       "K.NDX: 1 page reached twice: page 1 reached twice", true},
      {"key count past the page", [](std::string& f, std::string&) { put32(f, page(child(f, 2)), 200); },
       "K.NDX: 1 key count past its page: page 3 holds 200 keys, more than the 42 a page holds", true},
      {"child page outside the file", [](std::string& f, std::string&) { put32(f, entry(root(f), 4), 9999); },
       "K.NDX: 1 child page outside the file: page 13 entry 4 points to page 9999, outside the file", true},
      {"expression that no longer compiles",
       [](std::string& f, std::string&) { f.replace(24, 3, std::string("K+\0", 3)); },
       "K.NDX: 1 damaged header: expression \"K+\" is incomplete or names an unknown field: an operand is missing or "
       "cannot be read (error 580)\n",
       false},
      {"child field in a leaf entry after the first",
       [](std::string& f, std::string&) { put32(f, entry(child(f, 0), 1), static_cast<uint32_t>(child(f, 1))); },
       "K.NDX: 1 leaf entry with a child page: page 1 entry 1 of a leaf names child page 2\n", true},
      {"stale key after a rewrite",
       [](std::string&, std::string& dbf) { dbf.replace(32 + 32 + 1 + 5 * 5 + 1, 4, "zzzz"); },
       "K.NDX: 1 stale key: stale key for record 6: the index holds \"", true},
  };
  return all;
}

TEST(DbtkCheck, SoundForWhatTheBuildersWrite) {
  TempDir dir;
  write_file("cust.dbf", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf"));
  ASSERT_EQ(run_program({bin("ixbuild"), "cust", "names", "UPPER(NAME)+CITY"}).status, 0);
  ASSERT_EQ(run_program({bin("ixbuild"), "cust", "amount", "AMOUNT"}).status, 0);
  ASSERT_EQ(run_program({bin("ixbuild"), "cust", "birth", "BIRTH", "unique"}).status, 0);
  ASSERT_EQ(dbtk({"index", "cust", "empty", "NAME", "--unique"}).status, 0);
  const std::string before = read_file("NAMES.NDX");
  RunResult r = dbtk({"check", "cust", "names", "amount", "birth", "empty"});
  EXPECT_EQ(r.out,
            "NAMES.NDX: sound, 200 keys, 3 levels\nAMOUNT.NDX: sound, 200 keys, 2 levels\n"
            "BIRTH.NDX: sound, 184 keys, 2 levels\nEMPTY.NDX: sound, 176 keys, 2 levels\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("NAMES.NDX"), before);
  write_key_table(0);
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  EXPECT_EQ(dbtk({"check", "k", "k"}).out, "K.NDX: sound, 0 keys, 1 level\n");
}

// Branch entries carry record number 0 in the files of this engine and of other
// programs; a writer that leaves another number there makes no fault.
TEST(DbtkCheck, AnyRecordNumberInBranchEntriesIsAccepted) {
  TempDir dir;
  write_key_table();
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  std::string f = read_file("K.NDX");
  const int32_t r = root(f);
  ASSERT_NE(get32(f, entry(r, 0)), 0u);  // a branch
  const int keys = static_cast<int>(get32(f, page(r)));
  for (int i = 0; i <= keys; i++) {
    EXPECT_EQ(get32(f, entry(r, i) + 4), 0u);
    put32(f, entry(r, i) + 4, static_cast<uint32_t>(7 + i));
  }
  write_file("K.NDX", f);
  RunResult run = dbtk({"check", "k", "k"});
  EXPECT_EQ(run.out, "K.NDX: sound, 500 keys, 2 levels\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(DbtkCheck, EachFaultIsReportedAndReindexRepairsIt) {
  TempDir dir;
  write_key_table();
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  const std::string good = read_file("K.NDX"), table = read_file("K.DBF");
  ASSERT_EQ(ixtest::IndexFile{good}.count(root(good)), 11);  // 12 leaves under the root
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    std::string ndx = good, dbf = table;
    fx.damage(ndx, dbf);
    write_file("K.NDX", ndx);
    write_file("K.DBF", dbf);
    RunResult r = dbtk({"check", "k", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(fx.fault), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("K.NDX"), ndx);  // check writes nothing
    EXPECT_EQ(read_file("K.DBF"), dbf);

    RunResult re = dbtk({"reindex", "k", "k"});
    if (!fx.sound_header) {
      EXPECT_EQ(re.status, 1);
      EXPECT_EQ(re.err,
                "dbtk: k: expression \"K+\" is incomplete or names an unknown field: an operand is missing or "
                "cannot be read (error 580)\n");
      EXPECT_EQ(read_file("K.NDX"), ndx);
      continue;
    }
    EXPECT_EQ(re.status, 0) << re.err;
    EXPECT_EQ(dbtk({"check", "k", "k"}).out, "K.NDX: sound, 500 keys, 2 levels\n");
    // The same file as a new build, but for the change counter, raised by one.
    std::string rebuilt = read_file("K.NDX");
    ASSERT_EQ(dbtk({"index", "k", "fresh", "K"}).status, 0);
    std::string fresh = read_file("FRESH.NDX");
    EXPECT_EQ(get32(rebuilt, 8), get32(ndx, 8) + 1);
    put32(rebuilt, 8, 1);
    EXPECT_EQ(rebuilt, fresh);
  }
}

TEST(DbtkCheck, ManyFaultsShowFiveInstancesAndACount) {
  TempDir dir;
  write_key_table();
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  std::string dbf = read_file("K.DBF");
  for (int r = 0; r < 7; r++) dbf.replace(32 + 32 + 1 + static_cast<size_t>(r) * 5 + 1, 4, "zzzz");
  write_file("K.DBF", dbf);
  RunResult r = dbtk({"check", "k", "k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "K.NDX: 7 stale keys: stale key for record 1: the index holds \"0000\", the record has \"zzzz\"; stale key "
            "for record 2: the index holds \"7919\", the record has \"zzzz\"; stale key for record 3: the index holds "
            "\"5865\", the record has \"zzzz\"; stale key for record 4: the index holds \"3811\", the record has "
            "\"zzzz\"; stale key for record 5: the index holds \"1757\", the record has \"zzzz\"; ...\n");
}

// The keys named by faults of the tree (found while the engine computes the records'
// keys on another thread) are described as every other key is: a date as a date. D.DBF:
// 70 records, record r of 1 January of the year 1899 + r.
TEST(DbtkCheck, KeysNamedByFaultsOfTheTreeAreDescribed) {
  TempDir dir;
  std::vector<std::string> dates;
  for (int r = 1; r <= 70; r++) dates.push_back(std::to_string(1899 + r) + "0101");
  write_file("D.DBF", ixtest::table_bytes({{"D", 'D', 8, 0}}, dates));
  ASSERT_EQ(dbtk({"index", "d", "d", "D"}).status, 0);
  ASSERT_EQ(dbtk({"index", "d", "u", "D", "--unique"}).status, 0);
  // Entries of 16 bytes: child, record, the day as a double.
  const auto at = [](int32_t k, int i) { return page(k) + 4 + static_cast<size_t>(i) * 16; };
  const auto date_of = [](const std::string& f, size_t e) {
    return std::to_string(1899 + static_cast<int>(get32(f, e + 4))) + "-01-01";
  };

  std::string d = read_file("D.NDX");
  const int32_t top = root(d);
  const int32_t first = static_cast<int32_t>(get32(d, at(top, 0))), second = static_cast<int32_t>(get32(d, at(top, 1)));
  const size_t last_below = at(first, static_cast<int>(get32(d, page(first))) - 1), next = at(second, 0);
  d.replace(at(top, 0) + 8, 8, d.substr(next + 8, 8));
  write_file("D.NDX", d);
  RunResult r = dbtk({"check", "d", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "D.NDX: 1 branch key that is not the last key below it: branch key at page " + std::to_string(top) +
                       " entry 0 is " + date_of(d, next) + ", the last key below it " + date_of(d, last_below) + "\n");
  EXPECT_EQ(r.err, "");

  std::string u = read_file("U.NDX");
  const int32_t leaf = static_cast<int32_t>(get32(u, at(root(u), 0)));
  u.replace(at(leaf, 0) + 8, 8, u.substr(at(leaf, 1) + 8, 8));
  write_file("U.NDX", u);
  RunResult ru = dbtk({"check", "d", "u"});
  EXPECT_EQ(ru.status, 1);
  EXPECT_EQ(ru.out, "U.NDX: 1 stale key: stale key for record " + std::to_string(get32(u, at(leaf, 0) + 4)) +
                        ": the index holds " + date_of(u, at(leaf, 1)) + ", the record has " + date_of(u, at(leaf, 0)) +
                        "\nU.NDX: 1 key listed twice in a unique index: key " + date_of(u, at(leaf, 1)) +
                        " listed twice\n");
  EXPECT_EQ(ru.err, "");
}

// A rebuild cut off by the file size limit (as by a full disk) leaves the index as it
// was, which check finds lacking the keys of the grown table; a second rebuild
// repairs it.
TEST(DbtkCheck, ARebuildKilledMidwayIsFoundAndRepaired) {
  TempDir dir;
  write_key_table(500);
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  const std::string old = read_file("K.NDX");
  const size_t size = old.size();
  write_key_table(5000);  // the table grew without the index
  RunResult killed = shell("ulimit -f " + std::to_string(size / 512) + "; exec " + bin("dbtk") + " reindex k k");
  EXPECT_NE(killed.status, 0);
  EXPECT_TRUE(read_file("K.NDX") == old);
  RunResult faulty = dbtk({"check", "k", "k"});
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.out.find("missing keys"), std::string::npos) << faulty.out;
  EXPECT_EQ(dbtk({"reindex", "k", "k"}).status, 0);
  EXPECT_EQ(dbtk({"check", "k", "k"}).out, "K.NDX: sound, 5000 keys, 3 levels\n");
}

TEST(DbtkCheck, FilesThatAreNoIndexes) {
  TempDir dir;
  write_key_table();
  write_file("SHORT.NDX", "abc");
  write_file("ZERO.NDX", std::string(1024, '\0'));
  RunResult r = dbtk({"check", "k", "short", "zero", "none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "SHORT.NDX: 1 damaged header: the file is shorter than its header page (3 bytes)\n"
            "ZERO.NDX: 1 damaged header: key length 0 is outside 1 to 100\n");
  EXPECT_EQ(r.err, "dbtk: none: cannot be opened: NONE.NDX does not exist (error 120)\n");

  // An index whose table's field changed type: its keys no longer fit the header.
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  const std::string ndx = read_file("K.NDX");
  write_file("K.DBF", ixtest::table_bytes({{"K", 'N', 4, 0}}, four_byte_keys(500)));
  const std::string reason =
      "the stored expression \"K\" no longer gives keys of the type and length the header describes (error 360)";
  RunResult typed = dbtk({"check", "k", "k"});
  EXPECT_EQ(typed.status, 1);
  EXPECT_EQ(typed.out, "K.NDX: 1 damaged header: " + reason + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"seek", "k", "k", "1"}, {"list", "k", "--index", "k"}}) {
    RunResult other = dbtk(args);
    EXPECT_EQ(other.status, 1) << args[0];
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "dbtk: k: " + reason + "\n");
  }
  EXPECT_EQ(read_file("K.NDX"), ndx);
  // reindex takes only the expression from the header: the index of the numbers.
  RunResult re = dbtk({"reindex", "k", "k"});
  EXPECT_EQ(re.status, 0) << re.err;
  EXPECT_EQ(dbtk({"check", "k", "k"}).out, "K.NDX: sound, 500 keys, 2 levels\n");
}

}  // namespace

namespace {

// Indexes kept by the engine's key maintenance through rewrites and appends (made in
// this process, with a fixed seed) are sound: one of repeated keys, and a unique one of
// keys that stay distinct. (A unique index does lose a key when the record it names
// is rewritten while another record keeps that key; check reports that as a missing
// key, which a reindex restores.)
class DbtkCheckMaintained : public EngineTest {};

TEST_F(DbtkCheckMaintained, SoundAfterRewritesAndAppends) {
  std::vector<std::string> records = four_byte_keys(300);
  for (size_t i = 0; i < records.size(); i++) records[i] += std::to_string(10000 + i);
  write_file("K.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}, {"ID", 'C', 5, 0}}, records));
  ASSERT_EQ(dbtk({"index", "k", "k", "K"}).status, 0);
  ASSERT_EQ(dbtk({"index", "k", "u", "ID", "--unique"}).status, 0);
  ASSERT_GE(d4open("K"), 0);
  ASSERT_GE(i4open("K"), 0);
  ASSERT_GE(i4open("U"), 0);
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int step = 0; step < 400; step++) {
    char key[16];
    std::snprintf(key, sizeof key, "%04u%05d", next(2000), 20000 + step);
    const int32_t record = step % 3 == 0 ? 0 : static_cast<int32_t>(1 + next(static_cast<uint32_t>(d4reccount())));
    if (record > 0) {
      ASSERT_EQ(d4go(record), 0);
    }
    std::memcpy(d4ptr()->record + 1, key, 9);
    ASSERT_EQ(d4write(record), 0) << step;
  }
  ASSERT_EQ(i4unlock(-1), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  u4reset_all();
  RunResult r = dbtk({"check", "k", "k", "u"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "K.NDX: sound, 434 keys, 2 levels\nU.NDX: sound, 434 keys, 3 levels\n");
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace

namespace {

class DbtkCheckUnique : public EngineTest {};

TEST_F(DbtkCheckUnique, AKeyLostByARewriteIsMissingUntilReindexed) {
  write_file("U.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, {"AAAA", "AAAA", "CCCC"}));
  ASSERT_EQ(dbtk({"index", "u", "u", "K", "--unique"}).status, 0);
  ASSERT_GE(d4open("U"), 0);
  ASSERT_GE(i4open("U"), 0);
  ASSERT_EQ(d4go(1), 0);
  std::memcpy(d4ptr()->record + 1, "BBBB", 4);
  ASSERT_EQ(d4write(1), 0);
  ASSERT_EQ(i4unlock(-1), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  u4reset_all();
  RunResult r = dbtk({"check", "u", "u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "U.NDX: 1 missing key: missing key for record 2: \"AAAA\"\n");
  ASSERT_EQ(dbtk({"reindex", "u", "u"}).status, 0);
  EXPECT_EQ(dbtk({"check", "u", "u"}).out, "U.NDX: sound, 3 keys, 1 level\n");
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
