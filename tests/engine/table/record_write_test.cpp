// Record writing and appending: appends for record numbers up to 0, appending over the
// end-of-file byte, rewrites that move keys or touch no index, unique indexes with the
// duplicate-key flag off and on (with the undo), the cached record count, the changed
// flag written by the flushes, the cached append, and write failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test.h"
#include "fault_sys.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 2}, {"CITY", 'C', 6, 0}};
constexpr size_t kHeader = 32 + 3 * 32 + 1;
constexpr size_t kLength = 25;

class WriteTest : public EngineTest {
 protected:
  // PEOPLE.DBF: SMITH 1.00 ROME, JONES 2.00 OSLO, ADAMS 3.00 BONN, with an
  // end-of-file byte.
  int16_t people(bool eof = true) {
    int16_t t =
        make_table("PEOPLE.DBF", kFields,
                   {record_of({"SMITH     ", "    1.00", "ROME  "}), record_of({"JONES     ", "    2.00", "OSLO  "}),
                    record_of({"ADAMS     ", "    3.00", "BONN  "})},
                   eof);
    EXPECT_GE(t, 0);
    return t;
  }
  // Sets the record buffer's fields.
  void fill(const std::string& name, double number, const std::string& city = "PARIS") {
    set_field(0, name);
    set_field(1, ntext(number, 8, 2));
    set_field(2, city);
  }
  std::string stored(int32_t r) { return read_file("PEOPLE.DBF").substr(kHeader + (r - 1) * kLength, kLength); }
  std::string buffer() { return std::string(reinterpret_cast<char*>(d4ptr()->record), kLength); }
};

TEST_F(WriteTest, RecordNumbersUpToZeroAppend) {
  for (int32_t n : {0, -5, -1}) {
    SCOPED_TRACE(n);
    u4reset_all();
    people();
    int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
    ASSERT_GE(names, 0);
    fill("BAKER", 4);
    ASSERT_EQ(d4write(n), 0);
    EXPECT_EQ(d4recno(), 4);
    EXPECT_EQ(d4reccount(), 4);
    EXPECT_EQ(stored(4), buffer());
    EXPECT_EQ(walk(names),
              (std::vector<Entry>{
                  {pad("ADAMS", 10), 3}, {pad("BAKER", 10), 4}, {pad("JONES", 10), 2}, {pad("SMITH", 10), 1}}));
  }
}

TEST_F(WriteTest, AppendWritesOverTheEndOfFileByteAndNothingElse) {
  for (bool eof : {true, false}) {
    SCOPED_TRACE(eof);
    u4reset_all();
    people(eof);
    std::string before = read_file("PEOPLE.DBF");
    fill("BAKER", 4);
    ASSERT_EQ(d4append(), 0);
    std::string after = read_file("PEOPLE.DBF");
    EXPECT_EQ(after.size(), kHeader + 4 * kLength);  // no end-of-file byte after it
    EXPECT_EQ(after.substr(0, kHeader + 3 * kLength), before.substr(0, kHeader + 3 * kLength));
    EXPECT_EQ(after.substr(kHeader + 3 * kLength), buffer());
    EXPECT_EQ(d4ptr()->lock_state, 0);  // the append lock stays held
  }
}

TEST_F(WriteTest, RewriteMovesTheChangedKeysOnly) {
  people();
  int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
  int16_t numbers = i4create("PV", "NUM", 0, 0, nullptr);
  ASSERT_GE(numbers, 0);
  std::vector<Entry> by_number = walk(numbers);
  ASSERT_EQ(d4go(1), 0);
  set_field(0, "ZED");
  ASSERT_EQ(d4write(1), 0);
  EXPECT_EQ(stored(1), buffer());
  EXPECT_EQ(walk(names), (std::vector<Entry>{{pad("ADAMS", 10), 3}, {pad("JONES", 10), 2}, {pad("ZED", 10), 1}}));
  EXPECT_EQ(walk(numbers), by_number);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(WriteTest, RewriteWithUnchangedKeysTouchesNoIndex) {
  people();
  int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
  int16_t numbers = i4create("PV", "NUM", 0, 0, nullptr);
  ASSERT_GE(names, 0);
  ASSERT_GE(numbers, 0);
  ASSERT_EQ(i4unlock(-1), 0);
  std::string pn = read_file("PN.NDX"), pv = read_file("PV.NDX");
  int fds[] = {i3index(names)->file, i3index(numbers)->file};
  int32_t change = i3h_change(i3index(names));
  {
    FaultSys faults;
    ASSERT_EQ(d4go(2), 0);
    set_field(2, "LIMA");
    ASSERT_EQ(d4write(2), 0);
    for (const FaultSys::Entry& e : faults.log) EXPECT_TRUE(e.fd != fds[0] && e.fd != fds[1]);
  }
  EXPECT_EQ(stored(2), buffer());
  EXPECT_EQ(i3h_change(i3index(names)), change);
  ASSERT_EQ(i4unlock(-1), 0);
  EXPECT_EQ(read_file("PN.NDX"), pn);
  EXPECT_EQ(read_file("PV.NDX"), pv);
}

// A unique index on NAME (older) and an index on NUM (newer, so handled first).
TEST_F(WriteTest, UniqueIndexWithTheDuplicateFlagOffAndOn) {
  struct Case {
    int16_t flag;
    int16_t result;
  };
  for (Case c : {Case{0, 0}, Case{1, -3}}) {
    SCOPED_TRACE(c.flag);
    u4reset_all();
    rec.clear();
    people();
    int16_t unique = i4create("PU", "NAME", 1, 0, nullptr);
    int16_t numbers = i4create("PV", "NUM", 0, 0, nullptr);
    ASSERT_GE(unique, 0);
    ASSERT_GE(numbers, 0);
    std::vector<Entry> names_before = walk(unique), numbers_before = walk(numbers);
    std::string file_before = read_file("PEOPLE.DBF");
    g_engine.settings.dup_error = c.flag;

    // Append another SMITH.
    fill("SMITH", 9);
    ASSERT_EQ(d4append(), c.result);
    EXPECT_TRUE(rec.reports.empty());       // an append refuses without a report
    EXPECT_EQ(walk(unique), names_before);  // no entry for record 4 either way
    std::vector<Entry> numbers_after = numbers_before;
    if (c.flag == 0) {
      numbers_after.push_back({num(9), 4});
      EXPECT_EQ(stored(4), buffer());
    } else {
      EXPECT_EQ(read_file("PEOPLE.DBF"), file_before);  // nothing written
    }
    EXPECT_EQ(walk(numbers), numbers_after);

    // Rewrite JONES (record 2) as SMITH 7.00.
    file_before = read_file("PEOPLE.DBF");
    ASSERT_EQ(d4go(2), 0);
    fill("SMITH", 7);
    ASSERT_EQ(d4write(2), c.flag == 0 ? 0 : -3);
    if (c.flag == 0) {
      // Record 2 has no entry in the unique index any more; the other index follows.
      EXPECT_EQ(walk(unique), (std::vector<Entry>{{pad("ADAMS", 10), 3}, {pad("SMITH", 10), 1}}));
      EXPECT_EQ(walk(numbers), (std::vector<Entry>{{num(1), 1}, {num(3), 3}, {num(7), 2}, {num(9), 4}}));
      EXPECT_TRUE(rec.reports.empty());
    } else {
      // Refused: both indexes and the record as before.
      EXPECT_EQ(rec.reports, (std::vector<Report>{{340, {"PU.NDX"}}}));
      EXPECT_EQ(walk(unique), names_before);
      EXPECT_EQ(walk(numbers), numbers_before);
      EXPECT_EQ(read_file("PEOPLE.DBF"), file_before);
    }
  }
}

TEST_F(WriteTest, RecordCountIsCachedAfterAppend) {
  people();
  ASSERT_EQ(i4create("PN", "NAME", 0, 0, nullptr) >= 0, true);
  ASSERT_EQ(d4unlock(-1), 0);  // index creation left the whole-file lock held
  FaultSys faults;
  fill("BAKER", 4);
  ASSERT_EQ(d4append(), 0);
  int lengths = faults.calls(FaultSys::Op::length);
  EXPECT_EQ(lengths, 1);
  EXPECT_EQ(d4reccount(), 4);
  EXPECT_EQ(d4reccount(), 4);
  EXPECT_EQ(faults.calls(FaultSys::Op::length), lengths);
  ASSERT_EQ(d4append_blank(), 0);
  EXPECT_EQ(d4reccount(), 5);
  EXPECT_EQ(faults.calls(FaultSys::Op::length), lengths);
  EXPECT_EQ(stored(5), std::string(kLength, ' '));  // all blanks, deletion flag too
  ASSERT_EQ(d4unlock(0), 0);
  EXPECT_EQ(d4reccount(), 5);
  EXPECT_EQ(faults.calls(FaultSys::Op::length), lengths + 1);
}

TEST_F(WriteTest, ChangedRecordIsWrittenByTheFlushes) {
  struct Case {
    const char* name;
    int16_t (*flush)(int16_t table);
  };
  const Case cases[] = {{"d4flush", d4flush}, {"d4write_buffers", d4write_buffers}, {"d4append_blank", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u4reset_all();
    int16_t table = people();
    int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
    ASSERT_EQ(d4go(2), 0);
    set_field(0, "AARON");
    d4ptr()->changed = 1;
    std::string changed = buffer();
    if (c.flush != nullptr)
      ASSERT_EQ(c.flush(table), 0);
    else
      ASSERT_EQ(d4append_blank(), 0);
    EXPECT_EQ(d4ptr()->changed, 0);
    EXPECT_EQ(stored(2), changed);
    std::vector<Entry> entries = walk(names);
    EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{pad("AARON", 10), 2}), entries.end());
    EXPECT_EQ(std::find(entries.begin(), entries.end(), Entry{pad("JONES", 10), 2}), entries.end());
  }
}

TEST_F(WriteTest, ChangedFlagWithoutARecordNumberIsAnInternalFailure) {
  people();
  TableState* t = d4ptr();
  t->recno = 0;
  t->changed = 1;
  EXPECT_EQ(d4changed(t), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{950, {"d4changed()"}}}));
  t->changed = 0;
  rec.clear();
  EXPECT_EQ(d4changed(t), 0);  // nothing pending
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(WriteTest, NoCurrentTable) {
  people();
  g_engine.current = -1;
  EXPECT_EQ(d4write(1), -1);
  EXPECT_EQ(d4append(), -1);
  EXPECT_EQ(d4append_blank(), -1);
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{240, 240, 240}));
}

TEST_F(WriteTest, ShortRecordWritesAreReported) {
  struct Case {
    int32_t record;  // 0: append
    const char* number;
  };
  for (Case c : {Case{2, "2"}, Case{0, "4"}}) {
    SCOPED_TRACE(c.record);
    u4reset_all();
    rec.clear();
    people();
    if (c.record > 0) {
      ASSERT_EQ(d4go(c.record), 0);
    }
    FaultSys faults;
    faults.short_nth(FaultSys::Op::write, 1, 3);
    EXPECT_EQ(d4write(c.record), -1);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{160, {"PEOPLE.DBF", "Record Number:", c.number}}}));
  }
}

// With the cache active, appended and rewritten records reach the file when the
// buffers are written.
TEST_F(WriteTest, CachedAppendAndRewrite) {
  for (int16_t whole_file : {0, 1}) {
    SCOPED_TRACE(whole_file);
    u4reset_all();
    int16_t table = people();
    int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
    ASSERT_GE(names, 0);
    if (!whole_file) {
      ASSERT_EQ(d4unlock(-1), 0);
    }
    ASSERT_EQ(d4buffers_config(20, 5), 0);
    ASSERT_EQ(d4ptr()->buffer_mode, 2);
    std::string before = read_file("PEOPLE.DBF");
    const char* added[] = {"BAKER", "CLARK", "DAVIS", "EVANS"};
    for (int i = 0; i < 4; i++) {
      fill(added[i], 10 + i);
      ASSERT_EQ(d4append(), 0);
    }
    // Records 5 to 7 continue one buffer's run; record 4 has a buffer of its own,
    // which the append of 5 writes out unless the whole-file lock keeps other programs
    // from appending.
    EXPECT_EQ(read_file("PEOPLE.DBF").size(), whole_file ? before.size() : kHeader + 4 * kLength);
    EXPECT_EQ(read_file("PEOPLE.DBF").substr(0, kHeader + 3 * kLength), before.substr(0, kHeader + 3 * kLength));
    ASSERT_EQ(d4go(1), 0);
    set_field(2, "TUNIS");
    ASSERT_EQ(d4write(1), 0);
    EXPECT_EQ(d4reccount(), 7);
    ASSERT_EQ(d4go(6), 0);
    EXPECT_EQ(buffer().substr(1, 5), "DAVIS");
    ASSERT_EQ(d4write_buffers(table), 0);
    std::string after = read_file("PEOPLE.DBF");
    ASSERT_EQ(after.size(), kHeader + 7 * kLength);
    for (int i = 0; i < 4; i++) EXPECT_EQ(stored(4 + i).substr(1, 5), added[i]);
    EXPECT_EQ(stored(1).substr(19, 5), "TUNIS");
    EXPECT_EQ(walk(names).size(), 7u);
  }
}

}  // namespace

namespace {

// An index that already holds the record's new key for its number refuses the entry:
// 330 with the index name, the entry put there by hand.
TEST_F(WriteTest, AnEntryAlreadyPresentIsReported) {
  for (bool append : {true, false}) {
    SCOPED_TRACE(append);
    u4reset_all();
    rec.clear();
    people();
    int16_t names = i4create("PN", "NAME", 0, 0, nullptr);
    ASSERT_GE(names, 0);
    ASSERT_EQ(d4unlock(-1), 0);
    if (append) {
      fill("BAKER", 4);
      ASSERT_EQ(i4add(names, bytes(pad("BAKER", 10)), 4), 0);
      rec.clear();
      ASSERT_EQ(d4append(), -1);
    } else {
      ASSERT_EQ(i4add(names, bytes(pad("BAKER", 10)), 2), 0);
      ASSERT_EQ(d4go(2), 0);
      fill("BAKER", 2);
      ASSERT_EQ(d4write(2), -1);
    }
    EXPECT_EQ(rec.reports, (std::vector<Report>{{330, {"PN.NDX"}}}));
  }
}

}  // namespace

namespace {

// Two buffers of two records: record 3 belongs to buffer 1, records 4 and 5 to buffer 0,
// record 6 to buffer 1. A new run in a buffer without the whole-file lock first writes
// and empties that buffer and the one before it (the last buffer for buffer 0); under
// the whole-file lock only the buffer itself is written.
TEST_F(WriteTest, CachedAppendEmptiesTheBufferBeforeWithoutTheWholeFileLock) {
  for (bool whole_file : {false, true}) {
    SCOPED_TRACE(whole_file);
    u4reset_all();
    int16_t table = people();
    ASSERT_GE(i4create("PN", "NAME", 0, 0, nullptr), 0);
    if (!whole_file) {
      ASSERT_EQ(d4unlock(-1), 0);
    }
    ASSERT_EQ(d4buffers_config(4, 2), 0);
    ASSERT_EQ(d4ptr()->buffer_count, 2);
    std::string original3 = stored(3);
    ASSERT_EQ(d4go(3), 0);
    set_field(2, "LIMA");
    ASSERT_EQ(d4write(3), 0);
    std::string changed3 = buffer();
    EXPECT_EQ(stored(3), original3);  // in the cache only

    fill("BAKER", 4);
    ASSERT_EQ(d4append(), 0);  // a new run in buffer 0
    EXPECT_EQ(stored(3), whole_file ? original3 : changed3);
    EXPECT_EQ(read_file("PEOPLE.DBF").size(), kHeader + 3 * kLength + 1);  // 4 not written
    fill("CLARK", 5);
    ASSERT_EQ(d4append(), 0);  // continues buffer 0's run
    EXPECT_EQ(read_file("PEOPLE.DBF").size(), kHeader + 3 * kLength + 1);
    fill("DAVIS", 6);
    ASSERT_EQ(d4append(), 0);  // a new run in buffer 1
    EXPECT_EQ(read_file("PEOPLE.DBF").size(), whole_file ? kHeader + 3 * kLength + 1 : kHeader + 5 * kLength);

    ASSERT_EQ(d4write_buffers(table), 0);
    EXPECT_EQ(read_file("PEOPLE.DBF").size(), kHeader + 6 * kLength);
    EXPECT_EQ(stored(3), changed3);
    EXPECT_EQ(stored(4).substr(1, 5), "BAKER");
    EXPECT_EQ(stored(5).substr(1, 5), "CLARK");
    EXPECT_EQ(stored(6).substr(1, 5), "DAVIS");
    EXPECT_TRUE(rec.reports.empty());
  }
}

}  // namespace
