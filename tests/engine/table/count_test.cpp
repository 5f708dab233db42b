// What a program that appends writes after its records: appending itself leaves the
// header alone; d4write_count puts the end-of-file mark after the last record and the
// count into the header; u4sync forces a file to the disk; i4flush writes an index
// back and keeps its lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "engine_test.h"
#include "fault_sys.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}};
constexpr size_t kHeader = 32 + 32 + 1;
constexpr size_t kLength = 11;

class CountTest : public EngineTest {
 protected:
  void two_records() {
    ASSERT_GE(make_table("T.DBF", kFields, {record_of({"ANN       "}), record_of({"BOB       "})}, true), 0);
  }
  void append(const std::string& name) {
    d4blank();
    set_field(0, pad(name, 10));
    ASSERT_EQ(d4append(), 0);
  }
  uint32_t header_count() { return u4get32(reinterpret_cast<const uint8_t*>(read_file("T.DBF").data()) + 4); }
};

TEST_F(CountTest, AppendingLeavesTheHeaderAndTheCountFollowsTheRecords) {
  two_records();
  const std::string header = read_file("T.DBF").substr(0, kHeader);
  FaultSys sys;
  append("CY");
  append("DI");
  for (const FaultSys::Entry& w : sys.entries(FaultSys::Op::write)) EXPECT_GE(w.offset, static_cast<int64_t>(kHeader));
  EXPECT_EQ(read_file("T.DBF").substr(0, kHeader), header);  // the count still says 2
  const size_t writes = sys.entries(FaultSys::Op::write).size();

  ASSERT_EQ(d4write_count(), 0);
  const std::vector<FaultSys::Entry> all = sys.entries(FaultSys::Op::write);
  ASSERT_EQ(all.size(), writes + 2);
  // The mark after record 4, then the date of last update and the count: nothing
  // before the records it counts.
  EXPECT_EQ(all[writes].offset, static_cast<int64_t>(kHeader + 4 * kLength));
  EXPECT_EQ(all[writes].length, 1);
  EXPECT_EQ(all[writes + 1].offset, 1);
  EXPECT_EQ(all[writes + 1].length, 7);
  const std::string t = read_file("T.DBF");
  EXPECT_EQ(header_count(), 4u);
  EXPECT_EQ(t.size(), kHeader + 4 * kLength + 1);
  EXPECT_EQ(t.back(), '\x1A');
  EXPECT_EQ(t.substr(0, 1) + t.substr(8, kHeader - 8), header.substr(0, 1) + header.substr(8, kHeader - 8));
  // Today's local date.
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  EXPECT_EQ(t.substr(1, 3), std::string({static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
                                         static_cast<char>(local.tm_mday)}));
  // The next append writes over the mark.
  append("EVE");
  EXPECT_EQ(read_file("T.DBF").substr(kHeader + 4 * kLength), " EVE       ");
  EXPECT_TRUE(rec.reports.empty());
}

// An append whose record could not be written is cut off again, the end-of-file mark
// put back: the header gets the count of the whole records in the file.
TEST_F(CountTest, AFailedAppendIsNotCounted) {
  two_records();
  ASSERT_EQ(d4lock(0, 1), 0);
  {
    FaultSys sys;
    sys.short_nth(FaultSys::Op::write, 1, 5);  // record 3 cut short
    d4blank();
    EXPECT_EQ(d4append(), -1);
  }
  EXPECT_EQ(rec.numbers(), (std::vector<int16_t>{160}));
  ASSERT_EQ(d4write_count(), 0);
  EXPECT_EQ(header_count(), 2u);
  EXPECT_EQ(d4reccount(), 2);
  const std::string t = read_file("T.DBF");
  EXPECT_EQ(t.substr(kHeader + 2 * kLength), "\x1A");
}

TEST_F(CountTest, ATableOfNoFieldsGetsNoMark) {
  ASSERT_GE(make_table("E.DBF", {}, {}, false), 0);
  ASSERT_EQ(d4append_blank(), 0);
  ASSERT_EQ(d4write_count(), 0);
  const std::string t = read_file("E.DBF");
  EXPECT_EQ(t.size(), 34u);  // header, terminator, one record of one byte
  EXPECT_EQ(u4get32(reinterpret_cast<const uint8_t*>(t.data()) + 4), 1u);
}

TEST_F(CountTest, FailuresAreReportedOnce) {
  EXPECT_EQ(d4write_count(), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{240, {}}}));
  rec.clear();
  two_records();
  {
    FaultSys sys;
    sys.fail_nth(FaultSys::Op::write, 2);  // the count, after the mark
    EXPECT_EQ(d4write_count(), -1);
  }
  EXPECT_EQ(rec.reports, (std::vector<Report>{{160, {"T.DBF", "Record Count"}}}));
  rec.clear();
  // A platform layer whose sync fails; and one without the service at all.
  U4Sys failing = u4sys_posix;
  failing.sync = [](int) {
    errno = EIO;
    return -1;
  };
  U4Sys* old = u4sys;
  u4sys = &failing;
  EXPECT_EQ(u4sync(d4ptr()->file, "T.DBF"), -1);
  failing.sync = nullptr;
  EXPECT_EQ(u4sync(d4ptr()->file, "T.DBF"), 0);
  u4sys = old;
  EXPECT_EQ(rec.reports, (std::vector<Report>{{160, {"T.DBF", "fsync errno", std::to_string(EIO)}}}));
  EXPECT_EQ(u4sync(d4ptr()->file, "T.DBF"), 0);
}

TEST_F(CountTest, IndexFlushWritesBackAndKeepsTheLock) {
  two_records();
  const int16_t x = i4create("NAMES", "NAME", 0, 0, nullptr);
  ASSERT_GE(x, 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_EQ(d4lock_all(1, 0), 0);
  append("CY");
  EXPECT_NE(i3h_change(i3index(x)), i3index(x)->seen);  // raised in memory only
  const std::string before = read_file("NAMES.NDX");
  ASSERT_EQ(i4flush(x), 0);
  EXPECT_NE(read_file("NAMES.NDX"), before);
  EXPECT_EQ(i3h_change(i3index(x)), i3index(x)->seen);
  EXPECT_EQ(i3index(x)->locked, -1);
  const std::string flushed = read_file("NAMES.NDX");
  ASSERT_EQ(d4unlock(-1), 0);  // nothing left to write
  EXPECT_EQ(read_file("NAMES.NDX"), flushed);
  EXPECT_EQ(i3index(x)->locked, 0);
  EXPECT_EQ(walk(x), (std::vector<Entry>{{pad("ANN", 10), 1}, {pad("BOB", 10), 2}, {pad("CY", 10), 3}}));
}

}  // namespace
