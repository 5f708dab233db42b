// Failed writes of an append or a rewrite: whichever write fails (the record, an index
// block, a new block of a split, an index header) and however (disk full, file size
// limit, an I/O error), the table and every index are left byte for byte as they were,
// and the same change made again afterwards succeeds; and the record is written first.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine_test.h"
#include "fault_sys.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}, {"CITY", 'C', 6, 0}};

class WriteFaultTest : public EngineTest {
 protected:
  // T.DBF with TN.NDX on NAME and, with two, TC.NDX on CITY (unique). Small: three
  // records. Full: as many records as one block of TN holds, added one by one, so that
  // the next key at the end splits the root leaf.
  void make(bool two, bool full) {
    ASSERT_GE(make_table("T.DBF", kFields,
                         full ? std::vector<std::string>{}
                              : std::vector<std::string>{record_of({"SMITH     ", "ROME  "}),
                                                         record_of({"JONES     ", "OSLO  "}),
                                                         record_of({"ADAMS     ", "BONN  "})}),
              0);
    names_ = i4create("TN", "NAME", 0, 0, nullptr);
    ASSERT_GE(names_, 0);
    cities_ = two ? i4create("TC", "CITY", 1, 0, nullptr) : -1;
    if (two) {
      ASSERT_GE(cities_, 0);
    }
    ASSERT_EQ(d4unlock(-1), 0);
    if (full) {
      const int keys = u4get16(i3index(names_)->header + I4H_KEYS_PER_BLOCK);
      for (int i = 0; i < keys; i++) {
        char name[16], city[16];
        std::snprintf(name, sizeof name, "N%03d", i);
        std::snprintf(city, sizeof city, "C%03d", i);
        set_field(0, name);
        set_field(1, city);
        ASSERT_EQ(d4append(), 0);
      }
      ASSERT_EQ(d4unlock(-1), 0);
    }
  }
  int16_t change(bool append) {
    if (append) {
      set_field(0, "N999");
      set_field(1, "C999");
      return d4append();
    }
    if (d4go(2) < 0) return -1;
    set_field(0, "A000");
    set_field(1, "Z000");
    return d4write(2);
  }
  std::vector<std::string> files(bool two) {
    std::vector<std::string> out = {read_file("T.DBF"), read_file("TN.NDX")};
    if (two) out.push_back(read_file("TC.NDX"));
    return out;
  }
  int16_t names_ = -1, cities_ = -1;
};

TEST_F(WriteFaultTest, EveryFailedWriteLeavesTheFilesAsTheyWere) {
  struct Case {
    bool two, full, append;
  };
  const Case cases[] = {{false, false, true}, {true, false, true},  {false, true, true},
                        {true, true, true},   {false, false, false}, {true, false, false},
                        {true, true, false}};
  for (const Case& c : cases)
    for (int error : {ENOSPC, EFBIG, EIO}) {
      int failed = 0;
      for (int k = 1;; k++) {
        SCOPED_TRACE(testing::Message() << "two " << c.two << " full " << c.full << " append " << c.append
                                        << " errno " << error << " write " << k);
        u4reset_all();
        rec.clear();
        make(c.two, c.full);
        if (HasFatalFailure()) return;
        const std::vector<std::string> before = files(c.two);
        int16_t rc;
        {
          FaultSys faults;
          faults.fail_write_nth(k, error);
          rc = change(c.append);
          if (d4unlock(-1) < 0) rc = -1;
        }
        if (rc == 0) {
          EXPECT_TRUE(rec.reports.empty());
          break;
        }
        failed++;
        EXPECT_EQ(rc, -1);
        ASSERT_FALSE(rec.reports.empty());
        EXPECT_EQ(rec.reports[0].number, 160);
        EXPECT_EQ(files(c.two), before);
        // The engine goes on from the files: the same change now succeeds, and the
        // indexes hold each record once.
        rec.clear();
        ASSERT_EQ(change(c.append), 0);
        ASSERT_EQ(d4unlock(-1), 0);
        const size_t count = static_cast<size_t>(d4reccount());
        EXPECT_EQ(walk(names_).size(), count);
        if (c.two) {
          EXPECT_EQ(walk(cities_).size(), count);
        }
        EXPECT_TRUE(rec.reports.empty());
      }
      EXPECT_GE(failed, c.full ? 3 : 2);  // the record and each index's block and header
    }
}

}  // namespace

namespace {

// The record reaches the table before any index block or header is written, for an
// append and a rewrite alike.
TEST_F(WriteFaultTest, TheRecordIsWrittenBeforeTheIndexes) {
  for (bool append : {true, false}) {
    SCOPED_TRACE(append);
    u4reset_all();
    make(true, true);
    if (HasFatalFailure()) return;
    const int table = d4ptr()->file;
    FaultSys faults;
    ASSERT_EQ(change(append), 0);
    ASSERT_EQ(d4unlock(-1), 0);
    const std::vector<FaultSys::Entry> writes = faults.entries(FaultSys::Op::write);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].fd, table);
    for (size_t i = 1; i < writes.size(); i++) EXPECT_NE(writes[i].fd, table) << i;
  }
}

}  // namespace
