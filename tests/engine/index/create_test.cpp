// Index creation: exact file layout at the tree-shape boundaries, the header fields,
// every key kind, unique indexes and the order of equal keys.
#include <cmath>
#include <cstdio>

#include "index_test_fixture.h"

using ixtest::Field;
using ixtest::IndexFile;
using ixtest::LeafKey;

namespace {

// Zero-filled numbers sort as text in numeric order, and since counting starts at 1, key i belongs
// to record i.
std::vector<std::string> numbered(int n, int width) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; i++) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*d", width, i);
    out.push_back(text);
  }
  return out;
}

// Keeps the order of the tree, so comparing the result checks the sorting as well as which records
// are present.
std::vector<int32_t> records_of(const std::vector<LeafKey>& keys) {
  std::vector<int32_t> out;
  for (const LeafKey& k : keys) out.push_back(k.record);
  return out;
}

}  // namespace

// Even without records a build writes a complete tree: block 0 with the header and block 1 as a
// leaf of zero keys, 2 x 512 = 1,024 bytes.
TEST_F(IndexTest, EmptyTableGivesRootLeafAndTwoBlocks) {
  write_table("T.DBF", {{"NAME", 'C', 10, 0}}, {});
  open("t");
  int16_t ix = i4create("names", "Name", 0, 0, nullptr);
  ASSERT_GE(ix, 0);
  EXPECT_TRUE(rec.reports.empty());
  IndexFile f = index_file("NAMES.NDX");
  ASSERT_EQ(f.bytes.size(), 1024u);
  EXPECT_EQ(f.root(), 1);
  EXPECT_EQ(f.blocks(), 2);
  EXPECT_EQ(f.change(), 1);
  EXPECT_EQ(f.key_length(), 10);
  EXPECT_EQ(f.keys_per_block(), 25);
  EXPECT_EQ(f.key_type(), 0);
  EXPECT_EQ(f.entry_size(), 20);
  EXPECT_EQ(f.reserved(), 0);
  EXPECT_EQ(f.unique(), 0);
  // The expression as typed, then zeros to the end of block 0.
  EXPECT_EQ(f.bytes.substr(24, 4), "Name");
  EXPECT_EQ(f.bytes.substr(28, 512 - 28), std::string(512 - 28, '\0'));
  EXPECT_EQ(f.count(1), 0);
  EXPECT_TRUE(f.leaf(1));
  // The new index is selected; the table keeps its whole-file lock.
  EXPECT_EQ(i4current(), ix);
  EXPECT_EQ(d4ptr()->selected_index, ix);
  EXPECT_EQ(d4locked(-1), 1);
  EXPECT_EQ(i3index(ix)->locked, 0);
  // No block stays cached after the build; the first descent has to read the root.
  EXPECT_EQ(i3index(ix)->path_head, -1);
}

// An entry is 8 bytes plus the key rounded up to a multiple of 4. Length 9 gives 12 + 8 = 20, and
// 25 such entries fit a block. Length 5 gives 16; 32 entries would fill all 512 bytes and leave no
// room for the count, so 31 is the limit.
TEST_F(IndexTest, UniqueFlagAndSizesFollowTheKeyLength) {
  struct Case {
    int length;
    int entry_size;
    int keys_per_block;
  } cases[] = {{1, 12, 42},  {4, 12, 42}, {5, 16, 31},  {9, 20, 25},  {20, 28, 18},
               {30, 40, 12}, {50, 60, 8}, {97, 108, 4}, {100, 108, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The rounds reuse the names T.DBF and K.NDX, so the engine is reset before the files are
    // written again.
    u4reset_all();
    write_table("T.DBF", {{"K", 'C', c.length, 0}}, {"x"});
    open("T");
    ASSERT_GE(i4create("k", "K", 1, 0, nullptr), 0);
    IndexFile f = index_file("K.NDX");
    EXPECT_EQ(f.key_length(), c.length);
    EXPECT_EQ(f.entry_size(), c.entry_size);
    EXPECT_EQ(f.keys_per_block(), c.keys_per_block);
    // The flag is the byte at 23; read together with the byte at 22 as a low-byte-first word it
    // shows as 0x0100.
    EXPECT_EQ(f.unique(), 0x0100);
    EXPECT_EQ(f.bytes[22], 0);
    EXPECT_EQ(f.bytes[23], 1);
  }
}

// Exactly one full leaf: 25 keys must not start a second block, which would also call for a root
// above.
TEST_F(IndexTest, KeysPerBlockRecordsMakeOneRootLeaf) {
  write_table("T.DBF", {{"K", 'C', 10, 0}}, numbered(25, 10));
  open("T");
  ASSERT_GE(i4create("k", "K", 0, 0, nullptr), 0);
  IndexFile f = index_file("K.NDX");
  EXPECT_EQ(f.bytes.size(), 1024u);
  EXPECT_EQ(f.root(), 1);
  EXPECT_EQ(f.blocks(), 2);
  EXPECT_EQ(f.count(1), 25);
  EXPECT_TRUE(f.leaf(1));
  for (int i = 0; i < 25; i++) {
    EXPECT_EQ(f.entry(1, i).record, i + 1);
    EXPECT_EQ(f.entry(1, i).key, numbered(25, 10)[static_cast<size_t>(i)]);
  }
}

// The 26th key opens a second leaf, and two leaves need a root, so the file has header, leaves 1
// and 2 and root 3. Leaves are filled completely in turn, not balanced: 25 and 1.
TEST_F(IndexTest, OneMoreRecordMakesTwoLeavesAndARoot) {
  write_table("T.DBF", {{"K", 'C', 10, 0}}, numbered(26, 10));
  open("T");
  ASSERT_GE(i4create("k", "K", 0, 0, nullptr), 0);
  IndexFile f = index_file("K.NDX");
  EXPECT_EQ(f.bytes.size(), 4u * 512);
  EXPECT_EQ(f.root(), 3);
  EXPECT_EQ(f.blocks(), 4);
  EXPECT_EQ(f.count(1), 25);
  EXPECT_EQ(f.count(2), 1);
  EXPECT_EQ(f.entry(2, 0).record, 26);
  // An inner block has one key fewer than children: the last child needs no separator.
  EXPECT_EQ(f.count(3), 1);
  EXPECT_FALSE(f.leaf(3));
  EXPECT_EQ(f.children(3), (std::vector<int32_t>{1, 2}));
  // The separator is block 1's last key, with record number 0.
  EXPECT_EQ(f.entry(3, 0).key, "0000000025");
  EXPECT_EQ(f.entry(3, 0).record, 0);
}

// 1,023 keys at 31 per leaf make 33 leaves. An inner block takes 31 separators and thus 32
// children, so leaves 1 to 32 hang under block 33. The one leaf left over, block 34, gets no inner
// block of its own and goes directly under root 35. With the header that is 36 blocks.
TEST_F(IndexTest, ThirtyThreeTimesThirtyOneNumericKeys) {
  std::vector<std::string> records;
  for (int i = 1; i <= 33 * 31; i++) records.push_back(ixtest::num(std::to_string(i), 8));
  write_table("T.DBF", {{"N", 'N', 8, 0}}, records);
  open("T");
  ASSERT_GE(i4create("n", "N", 0, 0, nullptr), 0);
  IndexFile f = index_file("N.NDX");
  EXPECT_EQ(f.blocks(), 36);
  EXPECT_EQ(f.bytes.size(), 36u * 512);
  EXPECT_EQ(f.root(), 35);
  EXPECT_EQ(f.key_type(), 1);
  EXPECT_EQ(f.key_length(), 8);
  EXPECT_EQ(f.keys_per_block(), 31);
  EXPECT_EQ(f.children(35), (std::vector<int32_t>{33, 34}));
  std::vector<int32_t> leaves;
  for (int i = 1; i <= 32; i++) leaves.push_back(i);
  EXPECT_EQ(f.children(33), leaves);
  EXPECT_TRUE(f.leaf(34));
  std::vector<LeafKey> keys = f.keys();
  ASSERT_EQ(keys.size(), 33u * 31);
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(ixtest::as_double(keys[i].key), static_cast<double>(i + 1));
    EXPECT_EQ(keys[i].record, static_cast<int32_t>(i + 1));
    EXPECT_EQ(keys[i].depth, i < 32 * 31 ? 2 : 1);  // the 33rd leaf straight under the root
  }
}

// Key kinds over one small table.
//   rec  NAME     CITY     AMOUNT   BIRTH     FLAG
//   1    delta    Oslo      12.50   19700101  T
//   2    Alpha    Bergen   -12.50   (blank)   F
//   3    alpha    Aarhus   (blank)  20000229  Y
//   4    Charlie  Oslo     100.00   19691231  N
//   5    alpha    Aarhus    -3.00   (blank)   (blank)
class KeyKinds : public IndexTest {
 protected:
  // The rows hold what the key tests need: equal names differing in case or not at all, blank
  // amounts and dates, negative numbers and every kind of flag.
  void SetUp() override {
    std::vector<Field> fields = {
        {"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0}, {"AMOUNT", 'N', 8, 2}, {"BIRTH", 'D', 8, 0}, {"FLAG", 'L', 1, 0}};
    // Lays the fields out at their fixed widths. An empty birth must become eight blanks, or the
    // flag would move into the date field.
    auto row = [](std::string name, std::string city, std::string amount, std::string birth, std::string flag) {
      name.resize(10, ' ');
      city.resize(8, ' ');
      return name + city + ixtest::num(amount, 8) + (birth.empty() ? std::string(8, ' ') : birth) + flag;
    };
    write_table("CUST.DBF", fields,
                {row("delta", "Oslo", "12.50", "19700101", "T"), row("Alpha", "Bergen", "-12.50", "", "F"),
                 row("alpha", "Aarhus", "", "20000229", "Y"), row("Charlie", "Oslo", "100.00", "19691231", "N"),
                 row("alpha", "Aarhus", "-3.00", "", " ")});
    open("cust");
  }
  // May be called repeatedly in one test: the open index K.NDX is closed and replaced by the next
  // build.
  IndexFile build(const char* expression, int16_t unique = 0) {
    EXPECT_GE(i4create("k", expression, unique, 0, nullptr), 0) << expression;
    EXPECT_TRUE(rec.reports.empty());
    return index_file("K.NDX");
  }
};

// Keys compare as bytes, so capitals come before small letters: Alpha, Charlie, alpha, delta.
// Equal keys stay in record order, as with 3 and 5. In the second case CITY decides between equal
// names: Aarhus (3, 5) before Bergen (2). The blank amount of record 3 counts as 0 and gives
// "POS".
TEST_F(KeyKinds, CharacterKeys) {
  struct Case {
    const char* expression;
    int key_length;
    std::vector<int32_t> order;
    std::string first_key;
  } cases[] = {
      {"NAME", 10, {2, 4, 3, 5, 1}, "Alpha     "},
      {"UPPER(NAME)+CITY", 18, {3, 5, 2, 4, 1}, "ALPHA     Aarhus  "},
      {"DTOS(BIRTH)", 8, {2, 5, 4, 1, 3}, "        "},
      {"IIF(AMOUNT<0,\"NEG\",\"POS\")", 3, {2, 5, 1, 3, 4}, "NEG"},
      {"CUST->NAME", 10, {2, 4, 3, 5, 1}, "Alpha     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    IndexFile f = build(c.expression);
    EXPECT_EQ(f.key_type(), 0);
    EXPECT_EQ(f.key_length(), c.key_length);
    std::vector<LeafKey> keys = f.keys();
    EXPECT_EQ(records_of(keys), c.order);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0].key, c.first_key);
  }
}

// Computed numeric keys are rounded to two decimals: -12.5 + 5.6789 = -6.8211 is stored as -6.82.
// Dates become day numbers, with 2440588 for the first day of 1970. Adding 1 to 1.0E100 leaves the
// double unchanged, so blank dates stay last for BIRTH+1 too.
TEST_F(KeyKinds, NumericAndDateKeysAreStoredAsDoubles) {
  struct Case {
    const char* expression;
    std::vector<int32_t> order;
    std::vector<double> values;
  } cases[] = {
      {"AMOUNT", {2, 5, 3, 1, 4}, {-12.5, -3.0, 0.0, 12.5, 100.0}},
      {"AMOUNT+5.6789", {2, 5, 3, 1, 4}, {-6.82, 2.68, 5.68, 18.18, 105.68}},
      // Blank dates are stored as 1.0E100 and stand where that value compares: last.
      {"BIRTH", {4, 1, 3, 2, 5}, {2440587, 2440588, 2451604, 1.0E100, 1.0E100}},
      {"BIRTH+1", {4, 1, 3, 2, 5}, {2440588, 2440589, 2451605, 1.0E100, 1.0E100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    IndexFile f = build(c.expression);
    EXPECT_EQ(f.key_type(), 1);
    EXPECT_EQ(f.key_length(), 8);
    EXPECT_EQ(f.entry_size(), 16);
    std::vector<LeafKey> keys = f.keys();
    EXPECT_EQ(records_of(keys), c.order);
    ASSERT_EQ(keys.size(), c.values.size());
    for (size_t i = 0; i < keys.size(); i++) EXPECT_DOUBLE_EQ(ixtest::as_double(keys[i].key), c.values[i]) << i;
  }
}

TEST_F(KeyKinds, BlankAndDamagedDatesAreFoundWhereTheirValueCompares) {
  // A damaged date text reads as a blank date; both stand after every real date, so
  // that a search by value and key maintenance find them.
  TableState* t = d4ptr();
  ASSERT_EQ(d4go(1), 0);
  // BIRTH starts after the flag (1), NAME (10), CITY (8) and AMOUNT (8), at offset 27. Month 13
  // makes the text an impossible date.
  std::memcpy(t->record + 1 + 10 + 8 + 8, "19701332", 8);
  // The bytes were written straight into the buffer, so the record has to be marked as changed for
  // the flush to store it.
  t->changed = 1;
  ASSERT_EQ(d4flush(g_engine.current), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  ASSERT_GE(i4create("k", "BIRTH", 0, 0, nullptr), 0);
  int16_t index = i4current();
  // Record 1 has left its place between 4 and 3 and now stands with the blank dates, in record
  // order.
  EXPECT_EQ(records_of(index_file("K.NDX").keys()), (std::vector<int32_t>{4, 3, 1, 2, 5}));
  uint8_t key[8];
  u4putdouble(key, 1.0E100);
  // Three entries have this value; the search stops on the first of them, record 1.
  EXPECT_EQ(i4seek(index, key), 0);
  EXPECT_EQ(i4recno(index), 1);
  u4putdouble(key, 2451604);
  EXPECT_EQ(i4seek(index, key), 0);
  EXPECT_EQ(i4recno(index), 3);
  // Appending another blank date puts it after the others of its value.
  d4blank();
  ASSERT_EQ(d4append(), 0);
  ASSERT_EQ(d4unlock(-1), 0);
  EXPECT_EQ(records_of(index_file("K.NDX").keys()), (std::vector<int32_t>{4, 3, 1, 2, 5, 6}));
  EXPECT_TRUE(rec.reports.empty());
}

// T and Y give 1, while F, N and a blank give 0, stored low byte first. Records 2, 4 and 5
// therefore come before 1 and 3.
TEST_F(KeyKinds, LogicalKeysAreTheirTwoBytes) {
  IndexFile f = build("FLAG");
  EXPECT_EQ(f.key_type(), 0);
  EXPECT_EQ(f.key_length(), 2);
  std::vector<LeafKey> keys = f.keys();
  EXPECT_EQ(records_of(keys), (std::vector<int32_t>{2, 4, 5, 1, 3}));
  // The length is given explicitly, since a plain literal would end at its first zero byte.
  EXPECT_EQ(keys[0].key, std::string("\0\0", 2));
  EXPECT_EQ(keys[4].key, std::string("\1\0", 2));
}

// Equality is judged on the computed key: NAME drops only record 5, whose "alpha" repeats record
// 3, while UPPER(NAME) makes 2, 3 and 5 equal and keeps 2. Of the two blank dates record 2 stays.
TEST_F(KeyKinds, UniqueKeepsTheLowestRecordOfEachKey) {
  EXPECT_EQ(records_of(build("NAME", 1).keys()), (std::vector<int32_t>{2, 4, 3, 1}));
  EXPECT_EQ(records_of(build("DTOS(BIRTH)", 1).keys()), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(records_of(build("UPPER(NAME)", 1).keys()), (std::vector<int32_t>{2, 4, 1}));
}

namespace {
int16_t g_skip_odd_calls = 0;
// A nonzero result leaves the record out. The filter gets no argument and asks for the current
// record number, so it depends on the build having moved to the record being tested.
int16_t skip_odd() { return static_cast<int16_t>(d4recno() % 2); }
}  // namespace

TEST_F(KeyKinds, FilterLeavesRecordsOut) {
  g_skip_odd_calls = 0;
  ASSERT_GE(i4create("k", "NAME", 0, 0, skip_odd), 0);
  EXPECT_EQ(records_of(index_file("K.NDX").keys()), (std::vector<int32_t>{2, 4}));
}

TEST_F(KeyKinds, RecreatingAnOpenIndexClosesAndReplacesIt) {
  int16_t first = i4create("k", "NAME", 0, 0, nullptr);
  ASSERT_GE(first, 0);
  // Another spelling of the same file: the name is completed with its extension and compared
  // without regard to case.
  int16_t second = i4create("K.ndx", "CITY", 0, 0, nullptr);
  ASSERT_GE(second, 0);
  EXPECT_EQ(second, first);  // the closed state is the next one handed out
  EXPECT_EQ(d4ptr()->index_head, second);
  // The table's chain holds only this index; the closed one must not remain linked.
  EXPECT_EQ(i3index(second)->next, -1);
  EXPECT_EQ(index_file("K.NDX").expression_field().substr(0, 5), std::string("CITY\0", 5));
  // Asking for a new file only, while one of that name is open, is refused.
  EXPECT_EQ(i4create("k", "NAME", 0, 1, nullptr), -1);
  EXPECT_EQ(rec.reports, (std::vector<Report>{{100, {"K.NDX"}}}));
}

// The old content is longer than the new two-block index, so bytes left behind at the end would
// make the comparison fail.
TEST_F(KeyKinds, AnExistingFileIsReplaced) {
  IndexFile fresh = build("NAME");
  // Closed first, so that the next build meets a plain file and not an open index.
  i4close(i4current());
  write_file("K.NDX", std::string(9000, 'x'));
  EXPECT_EQ(build("NAME").bytes, fresh.bytes);
}

TEST_F(KeyKinds, ReindexRebuildsEveryIndexOfTheTable) {
  ASSERT_GE(i4create("a", "NAME", 0, 0, nullptr), 0);
  ASSERT_GE(i4create("b", "AMOUNT", 0, 0, nullptr), 0);
  std::string a = read_file("A.NDX"), b = read_file("B.NDX");
  EXPECT_EQ(i4reindex(-1), 0);
  EXPECT_TRUE(rec.reports.empty());
  // The change counter goes up by one; everything else stays.
  IndexFile fa = index_file("A.NDX"), fb = index_file("B.NDX");
  EXPECT_EQ(fa.change(), 2);
  EXPECT_EQ(fb.change(), 2);
  // Puts back the low byte of the change counter, the one expected difference, so that the rest
  // can be compared byte for byte with the images taken before.
  fa.bytes[8] = 1;
  fb.bytes[8] = 1;
  EXPECT_EQ(fa.bytes, a);
  EXPECT_EQ(fb.bytes, b);
}

// A numeric field with no room for a leading zero holds ".50" for one half: its key
// text starts with ".", which is below "0" like the negative form but is positive.
TEST_F(IndexTest, NumericFieldTextStartingWithAPointIsPositive) {
  // Three characters with two decimals leave no place for a zero before the point. The blank
  // record reads as 0 and comes first, giving the order 3, 2, 1, 4.
  write_table("T.DBF", {{"N", 'N', 3, 2}}, {".50", ".05", "   ", ".99"});
  open("t");
  ASSERT_GE(i4create("n", "N", 0, 0, nullptr), 0);
  EXPECT_TRUE(rec.reports.empty());
  std::vector<LeafKey> keys = index_file("N.NDX").keys();
  EXPECT_EQ(records_of(keys), (std::vector<int32_t>{3, 2, 1, 4}));
  std::vector<double> values;
  for (const LeafKey& k : keys) values.push_back(ixtest::as_double(k.key));
  // Compared exactly, without a tolerance: each key must be the same double as the literal.
  EXPECT_EQ(values, (std::vector<double>{0.0, 0.05, 0.5, 0.99}));
}
