// Opening existing index files: every shape the index builder writes, read back in
// order, found key by key and listed alike by another reader; the state an open leaves;
// an index already open; and each header check and expression mismatch refusing alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <random>

#include "engine_test.h"
#include "foreign_index.h"
#include "index/index_internal.h"
#include "process.h"
#include "readers.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

// Deepest level of a leaf below block n (0 for a root leaf).
int depth_below(const IndexFile& f, int32_t n) {
  Block b = f.block(n);
  if (b.leaf) return 0;
  int most = 0;
  for (int32_t c : b.children) most = std::max(most, depth_below(f, c));
  return most + 1;
}

// The entries as the Perl reader lists them: "key|record", numbers as Perl prints them.
std::string listing(const std::vector<Entry>& entries, int key_type) {
  std::string out;
  for (const Entry& e : entries) {
    if (key_type == 1) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", u4getdouble(bytes(e.key)));
      out += buf;
    } else {
      out += e.key;
    }
    out += "|" + std::to_string(e.record) + "\n";
  }
  return out;
}

int open_files() {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it)
    n++;
  return n;
}

class OpenTest : public EngineTest {
 protected:
  // Every entry of the opened index is where the file has it, in order both ways, and
  // a seek of each key stands on its first entry.
  void expect_reads_as_file(int16_t index, const std::string& file) {
    ASSERT_EQ(i4unlock(index), 0);
    IndexFile f(file);
    std::vector<Entry> expected = f.entries();
    std::vector<Entry> walked = walk(index);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(walk_back(index), expected);
    for (size_t i = 0; i < expected.size(); i++) {
      if (i > 0 && expected[i].key == expected[i - 1].key) continue;
      std::string key = expected[i].key;
      ASSERT_EQ(i4seek(index, bytes(key)), 0) << i;
      EXPECT_EQ(i4recno(index), expected[i].record) << i;
    }
    if (have_perl_xbase()) {
      EXPECT_EQ(perl_listing(file), listing(expected, f.key_type));
    }
  }
};

// Tables of every key kind, indexed by the builder program in its own process, at every
// depth it makes: 100-byte keys (4 a block) from an empty index to depth 3, numbers with
// negative values, dates with blank and damaged texts, a unique index over repeats.
TEST_F(OpenTest, EveryShapeTheBuilderWritesReadsBackInOrder) {
  struct Case {
    const char* name;
    std::vector<FieldDef> fields;
    int records;
    const char* expression;
    bool unique;
    int depth;
  };
  const Case cases[] = {
      {"EMPTY", {{"NAME", 'C', 100, 0}}, 0, "NAME", false, 0},
      {"ROOT", {{"NAME", 'C', 100, 0}}, 3, "NAME", false, 0},
      {"ONE", {{"NAME", 'C', 100, 0}}, 12, "NAME", false, 1},
      {"TWO", {{"NAME", 'C', 100, 0}}, 50, "NAME", false, 2},
      {"THREE", {{"NAME", 'C', 100, 0}}, 200, "NAME", false, 3},
      {"NUMS", {{"NUM", 'N', 8, 2}}, 400, "NUM", false, 1},
      {"DATES", {{"BORN", 'D', 8, 0}}, 300, "BORN", false, 1},
      {"UNIQ", {{"NAME", 'C', 10, 0}}, 300, "UPPER(NAME)", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u4reset_all();
    std::vector<std::string> records;
    for (int r = 1; r <= c.records; r++) {
      int v = (r * 7919) % 1000;
      char text[32];
      if (c.fields[0].type == 'N') {
        records.push_back(" " + ntext((v - 500) * 0.75, 8, 2));
      } else if (c.fields[0].type == 'D') {
        static const char* odd[] = {"        ", "19991301", "2000ab01"};
        std::snprintf(text, sizeof text, "%04d%02d%02d", 1900 + v % 120, 1 + v % 12, 1 + v % 28);
        records.push_back(" " + std::string(v % 10 == 0 ? odd[v % 3] : text));
      } else {
        std::snprintf(text, sizeof text, "%s%03d", v % 2 ? "name" : "NAME", c.unique ? v % 40 : v);
        records.push_back(" " + std::string(text));
      }
    }
    std::string table = std::string(c.name) + ".DBF";
    write_file(table, dbf_file(c.fields, records));
    std::vector<std::string> args = {bin("ixbuild"), table, c.name, c.expression};
    if (c.unique) args.push_back("unique");
    ASSERT_EQ(run_program(args).status, 0);
    std::string file = std::string(c.name) + ".NDX";
    std::string before = read_file(file);
    EXPECT_EQ(depth_below(IndexFile(file), IndexFile(file).root), c.depth);

    ASSERT_GE(d4open(table.c_str()), 0);
    int16_t index = i4open(c.name);
    ASSERT_GE(index, 0);
    expect_reads_as_file(index, file);
    EXPECT_EQ(read_file(file), before);  // opening and reading write nothing
    EXPECT_TRUE(rec.reports.empty());
  }
}

// The state an open leaves is the one a build leaves: same header image, key kind,
// chain place and selection, unlocked, no blocks held.
TEST_F(OpenTest, LeavesTheStateANewIndexHas) {
  ASSERT_GE(make_table("S.DBF", {{"NAME", 'C', 10, 0}, {"NUM", 'N', 6, 2}, {"BORN", 'D', 8, 0}},
                       {record_of({"abc", "  1.50", "20000101"}), record_of({"b", "-12.00", ""})}),
            0);
  struct Case {
    const char* name;
    const char* expression;
    int16_t unique;
    char kind;
  };
  const Case cases[] = {
      {"SC", "UPPER(NAME)", 1, 'C'}, {"SN", "NUM*2", 0, 'N'}, {"SD", "BORN", 0, 'D'}, {"SL", "NUM > 0", 0, 'L'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u4reset_all();
    ASSERT_GE(d4open("S"), 0);
    int16_t built = i4create(c.name, c.expression, c.unique, 0, nullptr);
    ASSERT_GE(built, 0);
    IndexState made = *i3index(built);
    ASSERT_EQ(d4unlock(-1), 0);
    ASSERT_EQ(i4close(built), 0);

    u4reset_all();
    int16_t table = d4open("S");
    ASSERT_GE(table, 0);
    ASSERT_GE(d4go(1), 0);
    std::string record(reinterpret_cast<char*>(d4ptr()->record), d4ptr()->record_length);
    int16_t index = i4open(c.name);
    ASSERT_GE(index, 0);
    IndexState* x = i3index(index);
    EXPECT_EQ(std::string(x->name), std::string(c.name) + ".NDX");
    EXPECT_EQ(x->key_kind, c.kind);
    EXPECT_EQ(x->table, table);
    EXPECT_EQ(x->locked, 0);
    EXPECT_EQ(x->path_head, -1);
    EXPECT_EQ(x->spare_newest, -1);
    EXPECT_EQ(x->spare_oldest, -1);
    EXPECT_EQ(x->spare_count, 0);
    EXPECT_EQ(x->spare_limit, made.spare_limit);
    EXPECT_EQ(x->filter, nullptr);
    EXPECT_EQ(x->seen, made.seen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(x->header), I4HEADER_SIZE),
              std::string(reinterpret_cast<char*>(made.header), I4HEADER_SIZE));
    EXPECT_NE(x->expression, nullptr);
    EXPECT_EQ(d4ptr()->index_head, index);
    EXPECT_EQ(i4current(), index);
    EXPECT_EQ(d4ptr()->selected_index, index);
    // The record buffer is left as it was: the blank record is evaluated elsewhere.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d4ptr()->record), d4ptr()->record_length), record);
    EXPECT_EQ(walk(index).size(), 2u);
    EXPECT_TRUE(rec.reports.empty());
  }
}

// The name is completed and upper-cased like a new index's, the file found whatever
// the case of its name on disk, and an index already open answers with its handle.
TEST_F(OpenTest, FindsTheFileWithoutRegardToCaseAndAnOpenIndexByName) {
  ASSERT_GE(make_table("T.DBF", {{"NAME", 'C', 4, 0}}, {record_of({"b"}), record_of({"a"})}), 0);
  int16_t built = i4create("lower", "NAME", 0, 0, nullptr);
  ASSERT_GE(built, 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_EQ(i4close(built), 0);
  std::filesystem::rename("LOWER.NDX", "lower.ndx");

  int16_t index = i4open("Lower");
  ASSERT_GE(index, 0);
  EXPECT_STREQ(i3index(index)->name, "LOWER.NDX");
  EXPECT_EQ(walk(index), (std::vector<Entry>{{"a   ", 2}, {"b   ", 1}}));
  int pooled = h4count(g_engine.index_pool);
  i4select(-1);
  EXPECT_EQ(i4open("lower.ndx"), index);
  EXPECT_EQ(i4open("LOWER"), index);
  EXPECT_EQ(i4current(), index);
  EXPECT_EQ(d4ptr()->selected_index, index);
  EXPECT_EQ(i3index(index)->next, -1);  // no second state on the chain
  EXPECT_EQ(h4count(g_engine.index_pool), pooled);
  EXPECT_EQ(std::vector<std::string>(dir.files()), (std::vector<std::string>{"T.DBF", "lower.ndx"}));
  EXPECT_TRUE(rec.reports.empty());
}

// A page that cannot be used is reported once, as the fault of the page that holds it
// (the parent of a child that is not there), with the index, "Page:", the page's block
// number and what is wrong; the descent fails and the file is left as it is.
TEST_F(OpenTest, ADamagedPageIsReportedOnceWithItsNumberAndFault) {
  // NAMES.NDX: entry size 20, 25 keys a page; leaves 1 and 2 under the root, block 3.
  ASSERT_GE(make_table("NAMES.DBF", {{"NAME", 'C', 10, 0}}, {}), 0);
  for (int r = 0; r < 30; r++) {
    set_field(0, "N" + std::to_string(r));
    ASSERT_EQ(d4append(), 0);
  }
  int16_t built = i4create("NAMES", "NAME", 0, 0, nullptr);
  ASSERT_GE(built, 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_EQ(i4close(built), 0);
  const std::string good = read_file("NAMES.NDX");
  ASSERT_EQ(IndexFile("NAMES.NDX").root, 3);
  auto page = [](const char* number, const char* what) { return Report{320, {"NAMES.NDX", "Page:", number, what}}; };
  struct Case {
    const char* what;
    size_t at;          // where the patch goes
    std::string bytes;  // what it writes there
    Report report;
  };
  const Case cases[] = {
      {"root key count 300", 3 * 512, std::string("\x2C\x01", 2),
       page("3", "its key count 300 is more than a page holds (25)")},
      {"first child past the end",
       3 * 512 + 4,
       std::string("\x09\0\0\0", 4),
       {140, {"NAMES.NDX", "Page:", "3", "its entry 1 leads to page 9, which lies past the end of the file"}}},
      {"first child the root itself", 3 * 512 + 4, std::string("\x03\0\0\0", 4),
       page("3", "its entry 1 leads back to page 3, above it in the tree")},
      {"first child negative", 3 * 512 + 4, std::string("\xF0\xFF\xFF\xFF", 4),
       page("3", "its entry 1 leads to no page (-16)")},
      {"first leaf zeros", 1 * 512, std::string(512, '\0'), page("1", "it holds no keys, though it is below the root")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    write_file("NAMES.NDX", bad);
    int16_t x = i4open("NAMES");
    ASSERT_GE(x, 0);
    rec.clear();
    EXPECT_EQ(i4top(x), -1);
    EXPECT_EQ(rec.reports, std::vector<Report>{c.report});
    rec.clear();
    EXPECT_EQ(i4seek(x, reinterpret_cast<const uint8_t*>("N0        ")), -1);
    EXPECT_EQ(rec.reports, std::vector<Report>{c.report});
    EXPECT_EQ(i4close(x), 0);
    EXPECT_EQ(read_file("NAMES.NDX"), bad);
  }
}

TEST_F(OpenTest, NoFileOrNoTableIsReported) {
  EXPECT_EQ(i4open("NONE"), -1);  // the engine has not started: no current table
  EXPECT_EQ(rec.reports, (std::vector<Report>{{240, {}}}));
  rec.clear();
  ASSERT_GE(make_table("T.DBF", {{"NAME", 'C', 4, 0}}, {}), 0);
  EXPECT_EQ(i4open("NONE"), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{120, {"NONE.NDX"}}}));
  EXPECT_EQ(d4ptr()->index_head, -1);
}

// While another program holds the index lock the header is not read: without waiting
// the open gives -2, reports nothing and keeps nothing.
TEST_F(OpenTest, ABusyIndexLockWithoutWaitingOpensNothing) {
  ASSERT_GE(make_table("T.DBF", {{"NAME", 'C', 4, 0}}, {record_of({"a"})}), 0);
  int16_t built = i4create("BUSY", "NAME", 0, 0, nullptr);
  ASSERT_GE(built, 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_EQ(i4close(built), 0);
  {
    LockHolder other([] {
      int16_t file = u4open("BUSY.NDX", 0);
      return file < 0 ? -1 : u4lock(file, U4LOCK_OFFSET, 1, 0);
    });
    const int files = open_files();
    g_engine.settings.lock_wait = 0;
    EXPECT_EQ(i4open("BUSY"), -2);
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_EQ(d4ptr()->index_head, -1);
    EXPECT_EQ(open_files(), files);
  }
  g_engine.settings.lock_wait = 1;
  EXPECT_GE(i4open("BUSY"), 0);  // the other program has let go
  EXPECT_TRUE(rec.reports.empty());
}

// Each check of the header fails alone (the other fields patched to stay valid), and
// each key form that does not fit the expression: one report, nothing open, no file
// handle left, the file as it was.
TEST_F(OpenTest, EachHeaderCheckAndKeyMismatchRefusesAlone) {
  struct Patch {
    int offset;
    int width;
    uint32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::vector<Report> reports;
  };
  // NAMES.NDX: key NAME C 10, entry size 20, 25 keys a block; its 30 keys fill two
  // leaves (blocks 1 and 2) under the root, block 3; block count 4.
  // A bad header is said as the fault of page 0, with what is wrong in it.
  auto bad_header = [](const char* what) { return Report{320, {"NAMES.NDX", "Page:", "0", what}}; };
  const Report mismatch{360, {"NAMES.NDX", "Expression:", "NAME"}};
  const Case cases[] = {
      {"key length 0", {{12, 2, 0}}, {bad_header("its key length 0 is outside 1 to 100")}},
      {"key length 101",
       {{12, 2, 101}, {18, 2, 112}, {14, 2, 4}},
       {bad_header("its key length 101 is outside 1 to 100")}},
      {"entry too small for its key", {{18, 2, 16}}, {bad_header("its entry size 16 does not hold a key of 10 bytes")}},
      {"entry size not a multiple of 4",
       {{18, 2, 22}, {14, 2, 20}},
       {bad_header("its entry size 22 does not hold a key of 10 bytes")}},
      {"no keys per block", {{14, 2, 0}}, {bad_header("it gives 0 keys a page")}},
      {"more keys than a block holds", {{14, 2, 26}}, {bad_header("26 keys of 20 bytes do not fit in a page")}},
      {"keys times entry size beyond 32 bits",
       {{14, 2, 65305}, {18, 2, 65300}},
       {bad_header("65305 keys of 65300 bytes do not fit in a page")}},
      {"root 0", {{0, 4, 0}}, {bad_header("its root page 0 is outside its 4 pages")}},
      {"root at the block count", {{0, 4, 4}}, {bad_header("its root page 4 is outside its 4 pages")}},
      {"block count past the file", {{4, 4, 5}}, {bad_header("the file is cut short: it holds 4 of its 5 pages")}},
      {"key type 2", {{16, 2, 2}}, {bad_header("its key type 2 is neither 0 (text) nor 1 (number)")}},
      {"numeric key type for a character expression", {{16, 2, 1}}, {mismatch}},
      {"key length other than the expression's", {{12, 2, 12}}, {mismatch}},
      {"numeric key length for a character expression", {{12, 2, 8}, {16, 2, 1}}, {mismatch}},
      // The compiler's own reports: the name looked up, then the expression.
      {"a field that is no longer there", {{24, 4, 0x4D414E4F}}, {{270, {"ONAM"}}, {580, {"ONAM"}}}},
  };
  ASSERT_GE(make_table("NAMES.DBF", {{"NAME", 'C', 10, 0}}, {}), 0);
  for (int r = 0; r < 30; r++) {
    set_field(0, "N" + std::to_string(r));
    ASSERT_EQ(d4append(), 0);
  }
  int16_t built = i4create("NAMES", "NAME", 0, 0, nullptr);
  ASSERT_GE(built, 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_EQ(i4close(built), 0);
  const std::string good = read_file("NAMES.NDX");
  ASSERT_EQ(IndexFile("NAMES.NDX").blocks, 4);
  ASSERT_EQ(IndexFile("NAMES.NDX").root, 3);
  const int files = open_files();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    for (const Patch& p : c.patches)
      for (int i = 0; i < p.width; i++) bad[static_cast<size_t>(p.offset + i)] = static_cast<char>(p.value >> (8 * i));
    write_file("NAMES.NDX", bad);
    rec.clear();
    EXPECT_EQ(i4open("NAMES"), -1);
    EXPECT_EQ(rec.reports, c.reports);
    EXPECT_EQ(i4lookup("NAMES"), -1);
    EXPECT_EQ(d4ptr()->index_head, -1);
    EXPECT_EQ(i4current(), -1);
    EXPECT_EQ(open_files(), files);
    EXPECT_EQ(read_file("NAMES.NDX"), bad);
  }

  // The same file unpatched opens, also with blanks after its expression and with an
  // expression that fills its whole field.
  for (const std::string& expression :
       {std::string("NAME"), std::string("NAME   "), std::string("NAME") + std::string(252, ' ')}) {
    std::string file = good;
    file.replace(24, 256, std::string(256, '\0'));
    file.replace(24, expression.size(), expression);
    write_file("NAMES.NDX", file);
    rec.clear();
    int16_t index = i4open("NAMES");
    ASSERT_GE(index, 0) << expression.size();
    EXPECT_EQ(walk(index).size(), 30u);
    EXPECT_TRUE(rec.reports.empty());
    ASSERT_EQ(i4close(index), 0);
  }
}

// ---------------------------------------------------------------------------
// Files of other writers.

bool keyless_branch(const IndexFile& f, int32_t n) {
  Block b = f.block(n);
  if (b.leaf) return false;
  if (b.count == 0) return true;
  for (int32_t c : b.children)
    if (keyless_branch(f, c)) return true;
  return false;
}

std::vector<Entry> sorted(std::vector<Entry> v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.record < b.record; });
  return v;
}

// 28 keys in 11 pages of at most 5 keys: leaves at depths 1, 2 and 3, branches partly
// filled.
foreign::Node twenty_eight() {
  using foreign::branch, foreign::leaf;
  return branch({branch({leaf(5), leaf(5), leaf(3)}), leaf(4), branch({branch({leaf(3), leaf(3)}), leaf(5)})});
}

struct ForeignCase {
  const char* name;
  FieldDef field;
  const char* expression;
  foreign::Layout layout;
  foreign::Node shape;
  // The field text of a record, drawn from rng.
  std::function<std::string(std::mt19937&)> value;
  bool unique;
};

std::string any_name(std::mt19937& rng) { return "K" + std::to_string(rng() % 40); }
std::string any_number(std::mt19937& rng) { return ntext((static_cast<int>(rng() % 201) - 100) * 0.5, 8, 2); }
std::string any_date(std::mt19937& rng) {
  static const char* dates[] = {"19700101", "19991231", "20000229", "18991231", "", "20231345", "20240615"};
  return dates[rng() % 7];
}

// Hand-made files in foreign shapes read back exactly, are found key by key and listed
// alike by another reader; then appends and rewrites change them, and they still read
// back in order, agree with the other reader and hold what a fresh build holds.
TEST_F(OpenTest, ForeignShapesReadBackAndTakeChanges) {
  using foreign::branch, foreign::leaf;
  const ForeignCase cases[] = {
      {"characters, 5 a page", {"NAME", 'C', 10, 0}, "NAME", {"NAME"}, twenty_eight(), any_name, false},
      {"numbers, 5 a page", {"NUM", 'N', 8, 2}, "NUM", {"NUM", " ", 8, 1, 16, 5}, twenty_eight(), any_number, false},
      // The change counter at its largest: the next change wraps it.
      {"dates, 5 a page",
       {"BORN", 'D', 8, 0},
       "BORN",
       {"BORN", "  ", 8, 1, 16, 5, 0, 0x7FFFFFFF},
       twenty_eight(),
       any_date,
       false},
      {"unique, 5 a page",
       {"NAME", 'C', 10, 0},
       "UPPER(NAME)",
       {"UPPER(NAME)", " ", 10, 0, 20, 5, 0x0100, 3},
       twenty_eight(),
       any_name,
       true},
      {"one key a page",
       {"NAME", 'C', 10, 0},
       "NAME",
       {"NAME", " ", 10, 0, 20, 1, 0, 1},
       branch({branch({leaf(1), leaf(1)}), branch({leaf(1), branch({leaf(1), leaf(1)})})}),
       any_name,
       false},
      {"three keys a page, wide entries",
       {"NAME", 'C', 10, 0},
       "NAME",
       {"NAME", " ", 10, 0, 64, 3, 0, 0},
       branch({leaf(3), branch({leaf(2), leaf(3), leaf(1)}), leaf(2)}),
       any_name,
       false},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.name);
    u4reset_all();
    rec.clear();
    std::mt19937 rng(11);
    const int count = foreign::keys_of(c.shape);
    std::vector<std::string> records;
    for (int r = 1; r <= count; r++) {
      // Distinct keys for the unique index, so that every record has its entry.
      std::string v = c.unique ? "k" + std::to_string(r) : c.value(rng);
      records.push_back(record_of({v}));
    }
    ASSERT_GE(make_table("F.DBF", {c.field}, records), 0);
    int16_t ref = i4create("REF", c.expression, c.unique, 0, nullptr);
    ASSERT_GE(ref, 0);
    std::vector<Entry> entries = walk(ref);
    ASSERT_EQ(static_cast<int>(entries.size()), count);
    ASSERT_EQ(d4unlock(-1), 0);
    ASSERT_EQ(i4close(ref), 0);
    write_file("FOR.NDX", foreign::index_bytes(c.layout, entries, c.shape));

    int16_t index = i4open("FOR");
    ASSERT_GE(index, 0);
    EXPECT_EQ(walk(index), entries);
    expect_reads_as_file(index, "FOR.NDX");

    for (int op = 0; op < 150; op++) {
      SCOPED_TRACE(op);
      int32_t total = d4reccount();
      int32_t r = rng() % 3 == 0 ? 0 : 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(total));
      if (r > 0) {
        ASSERT_EQ(d4go(r), 0);
      }
      set_field(0, c.value(rng));
      ASSERT_EQ(d4write(r), 0);
      if (op % 10 == 9) {
        ASSERT_EQ(i4unlock(index), 0);
        ASSERT_EQ(b4release(index), 0);
      }
    }
    std::vector<Entry> maintained = walk(index);
    ASSERT_EQ(i4unlock(index), 0);
    IndexFile file("FOR.NDX");
    EXPECT_EQ(file.entries(), maintained);
    // Removals may leave a branch block without keys (its one child stays), which the
    // format allows and the Perl reader passes over: it is compared where none is left.
    if (have_perl_xbase() && !keyless_branch(file, file.root)) {
      EXPECT_EQ(perl_listing("FOR.NDX"), listing(maintained, c.layout.key_type));
    }
    int16_t fresh = i4create("FRESH", c.expression, c.unique, 0, nullptr);
    ASSERT_GE(fresh, 0);
    std::vector<Entry> built = walk(fresh);
    if (c.unique) {
      // A unique index keeps whichever record got a key first, and loses the key when
      // that record moves away while others still hold it: each entry names a record
      // holding its key, no key twice, and every key is one a build holds.
      for (size_t k = 1; k < maintained.size(); k++) EXPECT_LT(maintained[k - 1].key, maintained[k].key);
      for (const Entry& e : maintained) {
        ASSERT_EQ(d4go(e.record), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(i4key(index)), 10), e.key);
        EXPECT_NE(std::find_if(built.begin(), built.end(), [&](const Entry& b) { return b.key == e.key; }),
                  built.end());
      }
    } else {
      EXPECT_EQ(sorted(maintained), sorted(built));
    }
    EXPECT_TRUE(rec.reports.empty());
  }
}

// Another process appends to and rewrites an index this process has open and has read
// (its blocks cached, its lock let go); the raised change counter makes this process
// drop what it holds, so that its searches find the new keys and lose the old ones.
TEST_F(OpenTest, ChangesOfAnotherProcessAreSeenThroughTheChangeCounter) {
  std::vector<double> values;
  for (int i = 0; i < 60; i++) values.push_back(i);
  ASSERT_GE(number_index(values), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  u4reset_all();

  ASSERT_GE(d4open("NUMS"), 0);
  int16_t index = i4open("NUMS");
  ASSERT_GE(index, 0);
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE(round);
    std::vector<Entry> before = walk(index);  // every block of the index cached
    ASSERT_EQ(i4unlock(index), 0);
    ASSERT_GT(i3index(index)->spare_count + (i3index(index)->path_head >= 0 ? 1 : 0), 0);

    int status = in_child([round] {
      u4reset_all();
      if (d4open("NUMS") < 0) return 1;
      int16_t other = i4open("NUMS");
      if (other < 0) return 2;
      // 40 new keys split the leaves the first process holds; record 1 moves away.
      for (int i = 0; i < 40; i++) {
        set_field(0, ntext(1000 * round + i, 8, 2));
        if (d4append() != 0) return 3;
      }
      if (d4go(1) != 0) return 4;
      set_field(0, ntext(-round, 8, 2));
      if (d4write(1) != 0) return 5;
      return d4unlock(-1) == 0 && i4unlock(-1) == 0 ? 0 : 6;
    });
    ASSERT_EQ(status, 0);

    for (int i = 0; i < 40; i++) {
      EXPECT_EQ(i4seek(index, bytes(num(1000 * round + i))), 0) << i;
      EXPECT_EQ(i4recno(index), 60 + 40 * (round - 1) + i + 1) << i;
    }
    EXPECT_EQ(i4seek(index, bytes(num(-round))), 0);
    EXPECT_EQ(i4recno(index), 1);
    std::vector<Entry> after = walk(index);
    EXPECT_EQ(after.size(), before.size() + 40);
    ASSERT_EQ(i4unlock(index), 0);
    EXPECT_EQ(after, IndexFile("NUMS.NDX").entries());
  }
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
