// Opening tables of the newer dialects: the family of a version byte, the header's
// record length (padding kept, a record too short refused with 210), field flags and
// the bits of _NullFlags; dBASE III tables opened as before whatever those bytes hold.
#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "engine_test.h"
#include "table/table.h"

namespace {

class DialectTest : public EngineTest {};

TEST_F(DialectTest, VersionBytes) {
  for (int v = 0; v < 256; v++) {
    const auto b = static_cast<uint8_t>(v);
    const D4Dialect want = (b == 0x02 || b == 0x03 || b == 0x83)                ? D4DBASE3
                           : (b == 0x04 || b == 0x7B || b == 0x8B || b == 0x8E) ? D4DBASE4
                           : (b == 0xF5 || b == 0xFB)                           ? D4FOXPRO
                           : (b >= 0x30 && b <= 0x32)                           ? D4VISUAL_FOXPRO
                                                                                : D4UNKNOWN;
    EXPECT_EQ(d4dialect(b), want) << v;
  }
}

// A table of fields A V(4) nullable, B N(3) nullable, C Q(2), and _NullFlags(1), with
// the version byte and header record length given, and descriptor byte 18 as flags.
std::string vfp_file(uint8_t version, unsigned stored_length, const std::string& records) {
  std::string f = dbf_header({{"A", 'V', 4, 0}, {"B", 'N', 3, 0}, {"C", 'Q', 2, 0}, {"_NullFlags", '0', 1, 0}});
  f[0] = static_cast<char>(version);
  put16(f, 10, stored_length);
  f[32 + 18] = 0x02;
  f[64 + 18] = 0x02;
  f[128 + 18] = 0x05;
  return f + records;
}

TEST_F(DialectTest, NullFlagsBitsAndVariableLengths) {
  // Bits: 0 A is short, 1 A is null, 2 B is null, 3 C is short. One byte of padding.
  const std::string records = std::string(" ab\0\x02  1xy\x01.", 12) + std::string(" abcd  2x\x01\x08.", 12) +
                              std::string(" \0\0\0\0  3xy\x06.", 12);
  write_file("v.dbf", vfp_file(0x30, 12, records));
  ASSERT_GE(d4open("v"), 0);
  const TableState* t = d4ptr();
  EXPECT_EQ(t->record_length, 12);
  EXPECT_EQ(t->null_field, 3);
  EXPECT_EQ(t->null_bits, 4);
  EXPECT_EQ(t->fields[0].length_bit, 0);
  EXPECT_EQ(t->fields[0].null_bit, 1);
  EXPECT_EQ(t->fields[1].null_bit, 2);
  EXPECT_EQ(t->fields[2].length_bit, 3);
  EXPECT_EQ(t->fields[2].null_bit, -1);
  EXPECT_EQ(t->fields[3].flags, 0x05);
  EXPECT_EQ(d4reccount(), 3);
  struct Want {
    uint16_t a_length, c_length;
    bool a_null, b_null;
  } want[] = {{2, 2, false, false}, {4, 1, false, false}, {4, 2, true, true}};
  for (int r = 1; r <= 3; r++) {
    ASSERT_EQ(d4go(r), 0);
    EXPECT_EQ(d4value_length(d4ptr(), 0), want[r - 1].a_length) << r;
    EXPECT_EQ(d4value_length(d4ptr(), 2), want[r - 1].c_length) << r;
    EXPECT_EQ(d4null(d4ptr(), 0), want[r - 1].a_null) << r;
    EXPECT_EQ(d4null(d4ptr(), 1), want[r - 1].b_null) << r;
    EXPECT_FALSE(d4null(d4ptr(), 2)) << r;
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(DialectTest, ARecordLengthTheFieldsDoNotFitIsRefused) {
  for (unsigned stored : {0u, 10u}) {
    u4reset_all();
    rec.clear();
    write_file("v.dbf", vfp_file(0x30, stored, ""));
    EXPECT_EQ(d4open("v"), -1) << stored;
    EXPECT_EQ(rec.reports, (std::vector<Report>{{210, {"V.DBF"}}})) << stored;
    EXPECT_EQ(g_engine.table_head, -1);
  }
}

TEST_F(DialectTest, DbaseThreeTablesIgnoreTheNewerBytes) {
  // Version 0x03: the record length from the fields alone, no flags, no null bits.
  write_file("v.dbf", vfp_file(0x03, 0, std::string(" abcd  2xy\x0F", 11)));
  ASSERT_GE(d4open("v"), 0);
  const TableState* t = d4ptr();
  EXPECT_EQ(t->record_length, 11);
  EXPECT_EQ(t->null_field, -1);
  EXPECT_EQ(t->fields[0].flags, 0);
  ASSERT_EQ(d4go(1), 0);
  EXPECT_FALSE(d4null(t, 0));
  EXPECT_EQ(d4value_length(t, 0), 4);
}

}  // namespace
