// dbtk reading tables of the dialects beside dBASE III (dBASE IV, FoxPro, Visual
// FoxPro): every field type, memos of the three memo file kinds and nulls, checked
// value for value against python3-dbf and dbfread reading the same files; V and Q
// fields, a type dbtk does not know and headers that lie, on tables laid out here.
#include <gtest/gtest.h>

#include <cstring>

#include "le_bytes.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::shell;

const std::string kPeers = std::string(SOURCE_DIR) + "/tests/dbtk/peers/dialects.py";

// Makes the four peer-written tables in the working directory; false when python3-dbf
// or dbfread is missing (the test then skips).
bool make_peer_tables() {
  const RunResult r = shell("timeout 60 /usr/bin/python3 " + kPeers + " make .");
  if (r.status == 77) return false;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return true;
}

TEST(DbtkDialects, PeersReadWhatDbtkLists) {
  TempDir dir;
  if (!make_peer_tables()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  for (const std::string table : {"db3", "db4", "fp", "vfp"}) {
    SCOPED_TRACE(table);
    const RunResult list = dbtk({"list", table, "--format", "jsonl"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    write_file(table + ".jsonl", list.out);
    const RunResult check = shell("timeout 60 /usr/bin/python3 " + kPeers + " check " + table + ".dbf " + table + ".jsonl");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
  }
  // The other two formats: nulls are empty cells, _NullFlags is no column.
  EXPECT_EQ(dbtk({"list", "vfp", "--format", "csv", "--fields", "NAME,PRICE,WHEN,CNT,DBL,PIC"}).out,
            "_deleted,NAME,PRICE,WHEN,CNT,DBL,PIC\r\n"
            ",Anna,0.0000,,0,0,\r\n"
            ",Ben,0.0000,,0,0,\r\n"
            ",,0.0000,,0,0,\r\n"
            ",Carl,0.0000,,0,0,8 bytes\r\n"
            ",,,,,,\r\n"
            ",Dora,-12.3456,2020-05-06T07:08:09,-42,3.25,\r\n");
  const RunResult table = dbtk({"list", "vfp", "--fields", "NAME,AMT,PRICE,CNT,PIC"});
  EXPECT_EQ(table.out,
            "Record   NAME            AMT                 PRICE         CNT PIC\n"
            "     1   Anna          12.50                0.0000           0\n"
            "     2   Ben           -3.00                0.0000           0\n"
            "     3                                      0.0000           0\n"
            "     4   Carl                               0.0000           0 8 bytes\n"
            "     5\n"
            "     6   Dora                             -12.3456         -42\n");
  EXPECT_EQ(dbtk({"list", "vfp", "--fields", "_NULLFLAGS"}).status, 2);
  // With --memo-blocks the binary memos show their blocks, as text memos do.
  EXPECT_EQ(dbtk({"list", "fp", "--format", "csv", "--fields", "NOTE,PIC,BIN", "--memo-blocks"}).out,
            "_deleted,NOTE,PIC,BIN\r\n,4,,\r\n,5,,\r\n,,,\r\n,,11,12\r\n");
}

// A Visual FoxPro table (version byte 0x32) laid out here: VC V(6) nullable, QB Q(4),
// W of an unknown type "W", NOTE M with a binary block number, and _NullFlags.
std::string vfp_table(uint16_t stored_record_length = 18) {
  struct Field {
    const char* name;
    char type;
    uint8_t length, flags;
  };
  const Field fields[] = {{"VC", 'V', 6, 0x02}, {"QB", 'Q', 4, 0}, {"W", 'W', 2, 0}, {"NOTE", 'M', 4, 0},
                          {"_NullFlags", '0', 1, 0x05}};
  std::string s(32, '\0');
  s[0] = 0x32;
  s[1] = 126;
  s[2] = 12;
  s[3] = 21;
  lebytes::put32(s, 4, 3);
  lebytes::put16(s, 8, 32 + 32 * 5 + 1 + 263);
  lebytes::put16(s, 10, stored_record_length);
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[18] = static_cast<char>(f.flags);
    s += d;
  }
  s += '\r';
  s += std::string(263, '\0');
  // Bits of _NullFlags: 0 VC is shorter than 6, 1 VC is null, 2 QB is shorter than 4.
  s += std::string(" abc\0\0\x03", 7) + "\x01\x02\x03\x04" + "hi" + std::string("\x08\0\0\0", 4) + "\x01";
  s += std::string(" \0\0\0\0\0\0", 7) + std::string("\xAB\xCD\0\x02", 4) + "hi" + std::string(4, '\0') + "\x06";
  s += std::string(" abcdef", 7) + "\x01\x02\x03\x04" + "hi" + std::string("\x63\0\0\0", 4) + std::string(1, '\0');
  return s;
}

// Its memo file: 64-byte blocks, the memo of 8 bytes in block 8.
std::string vfp_memo() {
  std::string m(512, '\0');
  m[3] = 9;     // next free block, big-endian
  m[7] = 0x40;  // block size 64, big-endian
  m += std::string("\0\0\0\x01\0\0\0\x08", 8) + "fox memo";
  m += std::string(64 - 16, '\0');
  return m;
}

TEST(DbtkDialects, VariableLengthUnknownTypesAndBinaryMemoPointers) {
  TempDir dir;
  write_file("X.DBF", vfp_table());
  write_file("X.FPT", vfp_memo());
  const RunResult r = dbtk({"list", "x", "--format", "jsonl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"_deleted\":false,\"VC\":\"abc\",\"QB\":\"01020304\",\"W\":\"6869\",\"NOTE\":\"fox memo\"}\n"
            "{\"_deleted\":false,\"VC\":null,\"QB\":\"abcd\",\"W\":\"6869\",\"NOTE\":null}\n"
            "{\"_deleted\":false,\"VC\":\"abcdef\",\"QB\":\"01020304\",\"W\":\"6869\",\"NOTE\":\"99\"}\n");
  EXPECT_EQ(r.err,
            "dbtk: X.DBF: field W has type \"W\", which dbtk does not read: its bytes show in hex\n"
            "dbtk: X.DBF: memo block 99 lies past the end of X.FPT or cannot be read\n");
}

TEST(DbtkDialects, AHeaderThatLiesIsRefused) {
  TempDir dir;
  const std::string refused = "dbtk: x: is not a table: its fields run past the record length its header gives (error 210)\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string err;
  };
  std::string beyond = vfp_table();
  lebytes::put16(beyond, 8, static_cast<unsigned>(beyond.size() + 40));  // header length past the file
  const std::vector<Case> cases = {
      {"record length 0", vfp_table(0), refused},
      {"a field past the record", vfp_table(17), refused},
      {"header length past the file", beyond, "dbtk: x: is not a table: its header cannot be read (error 200)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("X.DBF", c.bytes);
    const RunResult r = dbtk({"list", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A _NullFlags field too short for the bits its fields need: the missing bits read as
  // clear, so the values show.
  std::string short_flags = vfp_table();
  short_flags[32 * 5 + 16] = 0;  // _NullFlags of length 0: the record is one byte longer than its fields
  write_file("X.DBF", short_flags);
  write_file("X.FPT", vfp_memo());
  const RunResult r = dbtk({"list", "x", "--format", "csv", "--fields", "VC,NOTE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_deleted,VC,NOTE\r\n,abc" + std::string("\0\0\x03", 3) + ",fox memo\r\n," + std::string(6, '\0') +
                       ",\r\n,abcdef,99\r\n");
}

}  // namespace
