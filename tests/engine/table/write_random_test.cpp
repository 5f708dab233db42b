// Key maintenance against a fresh build: after a fixed-seed random run of appends and
// rewrites (through d4write, d4append, d4append_blank and the changed flag), every index
// holds exactly the entries that rebuilding it from the table gives, in memory and in
// its file (checked every ten changes against a fresh build, and at the end against a
// rebuild), and the table holds exactly the records written. The indexes are built in
// this process, or built by another process and opened here, or laid out again in the
// shapes other writers leave and opened; the records include the keys that are easy to
// get wrong: computed numbers, damaged dates, numeric overflow rows, short IIF texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "engine_test.h"
#include "foreign_index.h"
#include "process.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

// NAME C 10, PAD C 90, NUM N 8 2, BORN D 8, CODE C 4.
const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 10, 0}, {"PAD", 'C', 90, 0}, {"NUM", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"CODE", 'C', 4, 0}};

struct IndexDef {
  const char* file;
  const char* expression;
  int16_t unique;
  bool exact_order;  // keys unique per record: the order must match exactly
};
// "LNG" has 4 keys a block, so the run splits and empties blocks at every level; CODE
// keys may hold zero bytes.
const IndexDef kIndexes[] = {
    {"LNG", "NAME+PAD", 0, false}, {"NUM", "NUM", 0, false},
    {"BRN", "BORN", 0, false},     {"CODE", "CODE", 0, false},
    {"UNQ", "NAME", 1, false},     {"REC", "UPPER(NAME)+STR(RECNO(),6)", 0, true},
    {"CMP", "NUM/3", 0, false},    {"IIF", "IIF(NUM>0, SUBSTR(NAME,1,3), NAME)", 0, false},
};

// Where the indexes come from.
enum class Origin { built_here, built_elsewhere, foreign_shapes };

class RandomWriteTest : public EngineTest {
 protected:
  std::mt19937 rng;
  std::vector<std::string> model;  // the records as written, record r at r - 1

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  void random_field(int k) {
    static const char* names[] = {"ADAMS", "baker", "CLARK", "davis", "EVANS", "FOX", "Adams"};
    // A blank date and a damaged one are 1.0E100, after every date, in a build as in
    // maintenance.
    static const char* dates[] = {"19700101", "19991231", "20000229", "18991231", "20240615",
                                  "19700102", "",         "20231345", "2000ab01"};
    switch (k) {
      case 0: set_field(0, std::string(names[pick(7)]) + (pick(2) ? std::to_string(pick(3)) : "")); break;
      case 1:
        set_field(1, pick(3) == 0 ? std::string()
                                  : std::string(static_cast<size_t>(1 + pick(89)), static_cast<char>('a' + pick(3))));
        break;
      case 2:
        // Now and then the overflow row a program writes for a value too wide.
        set_field(2, pick(15) == 0 ? std::string(8, '*') : ntext((pick(201) - 100) * 0.25, 8, 2));
        break;
      case 3: set_field(3, dates[pick(9)]); break;
      default: {
        static const char bytes4[] = {'A', 'B', '\0', ' '};
        std::string code;
        for (int i = 0; i < 4; i++) code += bytes4[pick(4)];
        set_field(4, code);
      }
    }
  }
  void random_record() {
    for (int k = 0; k < 5; k++) random_field(k);
  }
  std::string buffer() { return std::string(reinterpret_cast<char*>(d4ptr()->record), d4ptr()->record_length); }
};

std::vector<std::string> keys_of(const std::vector<Entry>& v) {
  std::vector<std::string> out;
  for (const Entry& e : v) out.push_back(e.key);
  return out;
}

// Lays every index file out again in a random shape of fewer keys a page (down to one),
// with change counter 0 and a blank after the expression, holding the same entries.
void relay_in_foreign_shapes(unsigned seed) {
  std::mt19937 rng(seed);
  for (const IndexDef& d : kIndexes) {
    std::string name = std::string(d.file) + ".NDX";
    IndexFile f(name);
    std::vector<Entry> entries = f.entries();
    foreign::Layout layout;
    layout.expression = d.expression;
    layout.key_length = f.key_length;
    layout.key_type = f.key_type;
    layout.entry_size = f.entry_size;
    layout.keys_per_block = 1 + static_cast<int>(rng() % static_cast<unsigned>(f.keys_per_block));
    layout.unique = d.unique ? 0x0100 : 0;
    layout.seed = rng();
    write_file(name, foreign::index_bytes(
                         layout, entries,
                         foreign::random_shape(static_cast<int>(entries.size()), layout.keys_per_block, rng)));
    ASSERT_EQ(IndexFile(name).entries(), entries);
  }
}

// Every index but the unique one holds what a fresh build of its expression holds (in
// a file of its own, so that the maintained indexes go on as they are).
void expect_fresh_builds(const std::vector<int16_t>& indexes) {
  for (size_t i = 0; i < indexes.size(); i++) {
    if (kIndexes[i].unique) continue;
    SCOPED_TRACE(kIndexes[i].file);
    std::vector<Entry> maintained = walk(indexes[i]);
    int16_t fresh = i4create("CHK", kIndexes[i].expression, 0, 0, nullptr);
    ASSERT_GE(fresh, 0);
    std::vector<Entry> built = walk(fresh);
    ASSERT_EQ(i4close(fresh), 0);
    // Equal keys stand in record number order, as a build lays them out.
    ASSERT_EQ(maintained, built);
  }
}

TEST_F(RandomWriteTest, IndexesMatchAFreshBuild) {
  struct Run {
    unsigned seed;
    Origin origin;
  };
  const Run runs[] = {{20240601u, Origin::built_here}, {7u, Origin::built_here},     {99u, Origin::built_here},
                      {5u, Origin::built_elsewhere},   {8u, Origin::foreign_shapes}, {13u, Origin::foreign_shapes}};
  for (const Run& run : runs) {
    const unsigned seed = run.seed;
    SCOPED_TRACE(seed);
    std::printf("random write run, seed %u, origin %d\n", seed, static_cast<int>(run.origin));
    u4reset_all();
    rng.seed(seed);
    model.clear();
    // Few block buffers, so that buffers are stolen, written and read back all the time.
    ASSERT_EQ(d4init_sizes(10, 10, 4, 3000), 0);
    std::vector<std::string> initial;
    int16_t table = make_table("RND.DBF", kFields, {});
    ASSERT_GE(table, 0);
    // A few records to start from, so the build has something to lay out.
    for (int i = 0; i < 12; i++) {
      random_record();
      ASSERT_EQ(d4append(), 0);
      model.push_back(buffer());
    }
    std::vector<int16_t> indexes;
    if (run.origin == Origin::built_here) {
      for (const IndexDef& d : kIndexes) {
        int16_t h = i4create(d.file, d.expression, d.unique, 0, nullptr);
        ASSERT_GE(h, 0) << d.file;
        indexes.push_back(h);
      }
    } else {
      ASSERT_EQ(d4unlock(-1), 0);
      int status = in_child([] {
        u4reset_all();
        if (d4open("RND") < 0) return 1;
        for (const IndexDef& d : kIndexes)
          if (i4create(d.file, d.expression, d.unique, 0, nullptr) < 0) return 2;
        return d4unlock(-1) == 0 ? 0 : 3;
      });
      ASSERT_EQ(status, 0);
      if (run.origin == Origin::foreign_shapes) {
        relay_in_foreign_shapes(seed + 1);
        ASSERT_FALSE(HasFatalFailure());
      }
      for (const IndexDef& d : kIndexes) {
        int16_t h = i4open(d.file);
        ASSERT_GE(h, 0) << d.file;
        indexes.push_back(h);
      }
    }

    for (int op = 0; op < 700; op++) {
      SCOPED_TRACE(op);
      if (op == 350) {  // the rest under append and record locks
        ASSERT_EQ(d4unlock(-1), 0);
      }
      int kind = pick(20);
      int32_t count = static_cast<int32_t>(model.size());
      if (kind < 9) {
        random_record();
        int16_t rc = kind == 0 ? d4write(0) : d4append();
        ASSERT_EQ(rc, 0);
        model.push_back(buffer());
      } else if (kind == 9) {
        ASSERT_EQ(d4append_blank(), 0);
        // The blank record enters every index, then gets a date (see above).
        int32_t r = d4recno();
        ASSERT_EQ(d4go(r), 0);
        random_field(3);
        ASSERT_EQ(d4write(r), 0);
        model.push_back(buffer());
      } else {
        int32_t r = 1 + pick(count);
        ASSERT_EQ(d4go(r), 0);
        ASSERT_EQ(buffer(), model[static_cast<size_t>(r - 1)]);
        for (int k = 0, n = 1 + pick(2); k < n; k++) random_field(pick(5));
        model[static_cast<size_t>(r - 1)] = buffer();
        if (kind < 17) {
          ASSERT_EQ(d4write(r), 0);
        } else {
          d4ptr()->changed = 1;  // written back by whichever operation comes first
          if (kind == 17) {
            ASSERT_EQ(d4flush(table), 0);
          }
          if (kind == 18) {
            ASSERT_EQ(d4write_buffers(table), 0);
          }
          if (kind == 19) {
            ASSERT_EQ(d4changed(d4ptr()), 0);
          }
        }
      }
      if (pick(25) == 0) {
        // Everything to disk and out of memory: later operations read the files again.
        ASSERT_EQ(i4unlock(-1), 0);
        for (int16_t h : indexes) ASSERT_EQ(b4release(h), 0);
      }
      if (op % 10 == 9) {
        expect_fresh_builds(indexes);
        ASSERT_FALSE(HasFatalFailure());
        // The check's build takes the whole-file lock; the second half runs without it.
        if (op >= 350) {
          ASSERT_EQ(d4unlock(-1), 0);
        }
      }
    }
    ASSERT_TRUE(rec.reports.empty()) << rec.reports.front().number;
    ASSERT_EQ(d4write_buffers(table), 0);

    std::string file = read_file("RND.DBF");
    const size_t header = 32 + 32 * kFields.size() + 1;
    ASSERT_EQ(file.size(), header + model.size() * model[0].size());
    for (size_t r = 0; r < model.size(); r++)
      ASSERT_EQ(file.substr(header + r * model[0].size(), model[0].size()), model[r]) << "record " << r + 1;

    for (size_t i = 0; i < indexes.size(); i++) {
      SCOPED_TRACE(kIndexes[i].file);
      int16_t h = indexes[i];
      std::vector<Entry> maintained = walk(h);
      ASSERT_EQ(i4unlock(h), 0);
      ASSERT_EQ(b4release(h), 0);
      EXPECT_EQ(walk(h), maintained);  // the same from the file
      ASSERT_EQ(i4unlock(h), 0);
      IndexFile f(i3index(h)->name);
      EXPECT_EQ(f.entries(), maintained);
      if (kIndexes[i].unique) {
        // Maintained unique entries depend on the order of changes; each names a record
        // that holds the key, and no key appears twice.
        for (size_t k = 1; k < maintained.size(); k++) EXPECT_LT(maintained[k - 1].key, maintained[k].key);
        for (const Entry& e : maintained) EXPECT_EQ(model[static_cast<size_t>(e.record - 1)].substr(1, 10), e.key);
        continue;
      }
      ASSERT_EQ(i4reindex(h), 0);
      std::vector<Entry> built = walk(h);
      ASSERT_EQ(built.size(), model.size());
      EXPECT_EQ(keys_of(maintained), keys_of(built));
      // Equal keys stand in record number order, as a build lays them out.
      EXPECT_EQ(maintained, built);
    }
    EXPECT_TRUE(rec.reports.empty());
  }
}

}  // namespace
