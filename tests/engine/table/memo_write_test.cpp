// Writing memos: blocks laid out as the memo file stores them, a memo's blocks used
// again when the new text fits, the header's next free block never behind the file,
// and, whichever write fails, a record that names only whole memos.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "engine_test.h"
#include "fault_sys.h"
#include "search_tables.h"

using namespace search_tables;

namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 4, 0}, {"NOTES", 'M', 10, 0}};

// The text of the memo at a block, as a reader finds it: up to the first 0x1A.
std::string memo_at(const std::string& memo, int32_t block) {
  const size_t at = static_cast<size_t>(block) * 512;
  if (block < 1 || at >= memo.size()) return "<none>";
  const size_t end = memo.find('\x1A', at);
  return memo.substr(at, (end == std::string::npos ? memo.size() : end) - at);
}

class MemoWriteTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_GE(make_table("T.DBF", kFields, {record_of({"ANN ", "          "}), record_of({"BOB ", "          "})}), 0);
    ASSERT_EQ(d4memo_open(&memo_, "T.DBT", 1), 0);
    d4memo_close(&memo_);
  }
  void TearDown() override { d4memo_close(&memo_); }
  // What a writer does: memo blocks, the memo header, then the record naming them.
  int16_t put(int32_t record, const std::string& text) {
    if (memo_.file < 0 && d4memo_open(&memo_, "T.DBT", 0) < 0) return -1;
    int16_t rc = -1;
    int32_t block = 0;
    if (d4memo_lock(&memo_, 1) == 0 && d4go(record) == 0) {
      TableState* t = d4ptr();
      uint8_t* field = t->record + t->fields[1].offset;
      if (d4memo_write(&memo_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                       d4memo_field_block(field, 10), &block) == 0 &&
          d4memo_commit(&memo_) == 0 && d4memo_put_field(field, 10, block) == 0)
        rc = d4write(record);
    }
    if (d4memo_unlock(&memo_) < 0) rc = -1;
    if (d4unlock(-1) < 0) rc = -1;
    return rc;
  }
  int32_t field_block(int32_t record) {
    const std::string r = read_file("T.DBF").substr(kFields.size() * 32 + 33 + (record - 1) * 15, 15);
    return d4memo_field_block(reinterpret_cast<const uint8_t*>(r.data()) + 5, 10);
  }
  MemoState memo_;
};

TEST_F(MemoWriteTest, BlocksHeaderAndReuse) {
  const std::string empty = read_file("T.DBT");
  ASSERT_EQ(empty.size(), 513u);
  EXPECT_EQ(u4get32(reinterpret_cast<const uint8_t*>(empty.data())), 1u);
  EXPECT_EQ(empty.substr(4, 508), std::string(508, '\0'));
  EXPECT_EQ(empty[512], '\x1A');
  // Each step: record, text, the block the record then names, the next free block.
  struct Step {
    int32_t record;
    std::string text;
    int32_t block, next;
  };
  const std::vector<Step> steps = {
      {1, "one", 1, 2},
      {2, std::string(510, 'b'), 2, 3},   // 510 + 2 end bytes: one block exactly
      {2, std::string(511, 'c'), 3, 5},   // one byte more: two blocks, new ones
      {2, std::string(1000, 'd'), 3, 5},  // fits in those two
      {2, "e", 3, 5},
      {1, std::string(600, 'f'), 5, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.record << " " << s.text.size());
    ASSERT_EQ(put(s.record, s.text), 0);
    EXPECT_EQ(field_block(s.record), s.block);
    const std::string memo = read_file("T.DBT");
    EXPECT_EQ(u4get32(reinterpret_cast<const uint8_t*>(memo.data())), static_cast<uint32_t>(s.next));
    EXPECT_EQ(memo.size(), static_cast<size_t>(s.next) * 512);
    EXPECT_EQ(memo_at(memo, s.block), s.text);
    EXPECT_EQ(memo.substr(static_cast<size_t>(s.block) * 512 + s.text.size(), 2), "\x1A\x1A");
  }
  EXPECT_TRUE(rec.reports.empty());
}

// A header that lags behind the file (a writer that died between its blocks and its
// header) never gets blocks handed out twice.
TEST_F(MemoWriteTest, AHeaderBehindTheFileIsNotTrusted) {
  ASSERT_EQ(put(1, std::string(700, 'a')), 0);  // blocks 1 and 2
  std::string memo = read_file("T.DBT");
  memo[0] = 1;
  write_file("T.DBT", memo);
  ASSERT_EQ(put(2, "b"), 0);
  EXPECT_EQ(field_block(2), 3);
  EXPECT_EQ(memo_at(read_file("T.DBT"), 1), std::string(700, 'a'));
}

TEST_F(MemoWriteTest, FieldsAndNames) {
  struct Case {
    const char* field;
    int32_t block;
  };
  for (const Case& c : std::vector<Case>{{"          ", 0}, {"         7", 7}, {"0000000012", 12},
                                         {"   12     ", 12}, {"   1 2    ", -1}, {"       -1 ", -1},
                                         {"99999999999", -1}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(d4memo_field_block(reinterpret_cast<const uint8_t*>(c.field),
                                 static_cast<int32_t>(std::strlen(c.field))),
              c.block);
  }
  uint8_t field[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(d4memo_put_field(field, 4, 12), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 4), "  12");
  EXPECT_EQ(d4memo_put_field(field, 4, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 4), "    ");
  EXPECT_EQ(d4memo_put_field(field, 4, 12345), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 4), "    ");
  char name[80];
  for (const auto& [table, memo] : std::vector<std::pair<const char*, const char*>>{
           {"T.DBF", "T.DBT"}, {"/A.B/T", "/A.B/T.DBT"}, {"DIR/CUST.DBF", "DIR/CUST.DBT"}}) {
    d4memo_name(name, table);
    EXPECT_STREQ(name, memo);
  }
}

// Whichever write fails, with whatever error: the record names its old memo or the
// whole new one, never a block that was not written; the memo blocks are written
// before the record.
TEST_F(MemoWriteTest, AFailedWriteLeavesNoRecordNamingUnwrittenBlocks) {
  ASSERT_EQ(put(1, "old text"), 0);
  const std::string table_before = read_file("T.DBF"), memo_before = read_file("T.DBT");
  for (const std::string& text : {std::string("new"), std::string(1200, 'n')}) {
    for (int error : {ENOSPC, EIO}) {
      int failed = 0;
      for (int k = 1;; k++) {
        SCOPED_TRACE(testing::Message() << text.size() << " errno " << error << " write " << k);
        d4memo_close(&memo_);
        u4reset_all();
        rec.clear();
        write_file("T.DBF", table_before);
        write_file("T.DBT", memo_before);
        ASSERT_GE(d4open("T.DBF"), 0);
        int16_t rc;
        std::vector<FaultSys::Entry> writes;
        {
          FaultSys faults;
          faults.fail_write_nth(k, error);
          rc = put(1, text);
          writes = faults.entries(FaultSys::Op::write);
        }
        const int32_t block = field_block(1);
        const std::string memo = read_file("T.DBT");
        const uint32_t next = u4get32(reinterpret_cast<const uint8_t*>(memo.data()));
        if (rc == 0) {
          EXPECT_EQ(memo_at(memo, block), text);
          // The record is the last write, after every memo block and the header.
          ASSERT_FALSE(writes.empty());
          EXPECT_EQ(writes.back().fd, d4ptr()->file);
          break;
        }
        failed++;
        EXPECT_FALSE(rec.reports.empty());
        EXPECT_EQ(block, 1);
        // A text that fits is written over the old one's block, whole.
        const std::string at = memo_at(memo, 1);
        EXPECT_TRUE(at == "old text" || (text.size() <= 510 && at == text)) << at;
        EXPECT_GE(next, 2u);
      }
      EXPECT_GE(failed, 2);
    }
  }
}

}  // namespace
