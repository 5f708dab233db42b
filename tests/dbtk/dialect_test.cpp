// dbtk reading tables of the dialects beside dBASE III (dBASE IV, FoxPro, Visual
// FoxPro): every field type, memos of the three memo file kinds and nulls, checked
// value for value against python3-dbf and dbfread reading the same files; V and Q
// fields, a type dbtk does not know and headers that lie, on tables laid out here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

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
    const RunResult check =
        shell("timeout 60 /usr/bin/python3 " + kPeers + " check " + table + ".dbf " + table + ".jsonl");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
  }
  // dBASE IV memo blocks of the size the memo file's header gives.
  EXPECT_EQ(dbtk({"list", "db4k", "--format", "jsonl"}).out, dbtk({"list", "db4", "--format", "jsonl"}).out);
  EXPECT_NE(
      dbtk({"info", "db4k"}).out.find("memo file:      DB4K.DBT, dBASE IV memo, block size 1024, next free block 3\n"),
      std::string::npos);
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
  const Field fields[] = {
      {"VC", 'V', 6, 0x02}, {"QB", 'Q', 4, 0}, {"W", 'W', 2, 0}, {"NOTE", 'M', 4, 0}, {"_NullFlags", '0', 1, 0x05}};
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
  EXPECT_EQ(r.status, 1);  // the memo of block 99, past the end of X.FPT, is said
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
  const std::string refused =
      "dbtk: x: is not a table: its fields run past the record length its header gives (error 210)\n";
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
  EXPECT_EQ(r.status, 1) << r.err;  // the memo of block 99 is said, as above
  EXPECT_EQ(r.out, "_deleted,VC,NOTE\r\n,abc" + std::string("\0\0\x03", 3) + ",fox memo\r\n," + std::string(6, '\0') +
                       ",\r\n,abcdef,99\r\n");
}

TEST(DbtkInfo, EachDialect) {
  TempDir dir;
  if (!make_peer_tables()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  ASSERT_EQ(dbtk({"index", "db3", "names", "UPPER(NAME)", "--unique"}).status, 0);
  RunResult r = dbtk({"info", "db3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // python3-dbf dates its tables by the day it writes them.
  EXPECT_EQ(r.out.substr(0, r.out.find("last update:")),
            "table:          DB3.DBF\n"
            "kind:           dBASE III with memo (version byte 0x83)\n");
  EXPECT_EQ(r.out.substr(r.out.find("header length:")),
            "header length:  193 bytes\n"
            "record length:  38 bytes\n"
            "records:        3 counted by the header, 3 whole in the file\n"
            "after them:     the end-of-file byte\n"
            "code page:      0x00 (none named)\n"
            "memo file:      DB3.DBT, dBASE III memo, block size 512, next free block 4\n"
            "fields:         5\n"
            "  NAME       C    10   0\n"
            "  AMT        N     8   2\n"
            "  BORN       D     8   0\n"
            "  OK         L     1   0\n"
            "  NOTE       M    10   0\n"
            "indexes:        1\n"
            "  NAMES.NDX  UPPER(NAME)  unique  3 keys\n");
  r = dbtk({"info", "db4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "table:          DB4.DBF\n"
            "kind:           dBASE IV with memo (version byte 0x8B)\n"
            "last update:    2026-12-21\n"
            "header length:  225 bytes\n"
            "record length:  48 bytes\n"
            "records:        3 counted by the header, 3 whole in the file\n"
            "after them:     the end-of-file byte\n"
            "code page:      0x00 (none named)\n"
            "memo file:      DB4.DBT, dBASE IV memo, block size 512, next free block 5\n"
            "fields:         6\n"
            "  NAME       C    10   0\n"
            "  AMT        N     8   2\n"
            "  RATE       F    10   3\n"
            "  BORN       D     8   0\n"
            "  OK         L     1   0\n"
            "  NOTE       M    10   0\n"
            // The index of DB3 fits this table too: its expression names a field it has.
            "indexes:        1\n"
            "  NAMES.NDX  UPPER(NAME)  unique  3 keys\n");
  r = dbtk({"info", "fp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kind:           FoxPro 2 with memo (version byte 0xF5)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo file:      FP.FPT, FoxPro memo, block size 128, next free block 13\n"), std::string::npos);
  r = dbtk({"info", "vfp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("header length:")),
            "header length:  712 bytes\n"
            "record length:  80 bytes\n"
            "records:        6 counted by the header, 6 whole in the file\n"
            "after them:     nothing (no end-of-file byte)\n"
            "code page:      0x00 (none named)\n"
            "memo file:      VFP.FPT, FoxPro memo, block size 128, next free block 13\n"
            "fields:         13\n"
            "  NAME       C    10   0  nullable\n"
            "  AMT        N     8   2  nullable\n"
            "  RATE       F    10   3\n"
            "  BORN       D     8   0  nullable\n"
            "  OK         L     1   0  nullable\n"
            "  NOTE       M     4   0  nullable\n"
            "  PRICE      Y     8   0  nullable\n"
            "  WHEN       T     8   0  nullable\n"
            "  CNT        I     4   0  nullable\n"
            "  DBL        B     8   0  nullable\n"
            "  PIC        G     4   0  nullable,binary\n"
            "  BIN        P     4   0  binary\n"
            "  _NULLFLAGS 0     2   0  hidden,binary\n"
            "indexes:        1\n"
            "  NAMES.NDX  UPPER(NAME)  unique  3 keys\n");
  EXPECT_NE(r.out.find("kind:           Visual FoxPro (version byte 0x30)\n"), std::string::npos);
}

// A Visual FoxPro table with a code page byte, a memo file missing and a type dbtk does
// not read: info says all three, as lines and as one JSON object, and exits 1.
TEST(DbtkInfo, ProblemsAndJson) {
  TempDir dir;
  std::string t = vfp_table();
  t[29] = 0x03;  // the language driver of cp1252
  write_file("X.DBF", t);
  RunResult r = dbtk({"info", "x", "--format", "jsonl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"file\":\"X.DBF\",\"kind\":\"Visual FoxPro with varchar\",\"version\":50,\"last_update\":\"2026-12-21\","
            "\"header_length\":456,\"record_length\":18,\"records_counted\":3,\"records_present\":3,"
            "\"bytes_after_records\":0,\"end_of_file_byte\":false,\"code_page\":{\"byte\":3,\"name\":\"cp1252\"},"
            "\"fields\":[{\"name\":\"VC\",\"type\":\"V\",\"length\":6,\"decimals\":0,\"flags\":[\"nullable\"]},"
            "{\"name\":\"QB\",\"type\":\"Q\",\"length\":4,\"decimals\":0,\"flags\":[]},"
            "{\"name\":\"W\",\"type\":\"W\",\"length\":2,\"decimals\":0,\"flags\":[]},"
            "{\"name\":\"NOTE\",\"type\":\"M\",\"length\":4,\"decimals\":0,\"flags\":[]},"
            "{\"name\":\"_NullFlags\",\"type\":\"0\",\"length\":1,\"decimals\":0,\"flags\":[\"hidden\",\"binary\"]}],"
            "\"memo\":{\"file\":\"X.FPT\",\"missing\":true},\"indexes\":[],"
            "\"problems\":[\"field W has type \\\"W\\\", which dbtk does not read: its bytes show in hex\","
            "\"its memo file X.FPT is missing\"]}\n");
  EXPECT_EQ(r.err,
            "dbtk: X.DBF: field W has type \"W\", which dbtk does not read: its bytes show in hex\n"
            "dbtk: X.DBF: its memo file X.FPT is missing\n");
}

TEST(DbtkInfo, AnUnknownVersionByte) {
  TempDir dir;
  std::string t = vfp_table();
  t[0] = 0x43;
  write_file("X.DBF", t);
  const RunResult r = dbtk({"info", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("kind:           unknown 0x43 (version byte 0x43)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("dbtk: X.DBF: its version byte names no kind of table dbtk knows\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(dbtk({"delete", "x", "1"}).err, "dbtk: X.DBF: writing tables of kind unknown 0x43 is not supported\n");
  EXPECT_EQ(read_file("X.DBF"), t);
}

// A dBASE III table whose copy stopped: three records counted, two whole and part of the
// third present.
void write_cut_table() {
  std::string t(32 + 32 + 1, '\0');
  t[0] = 0x03;
  t[1] = 126;
  t[2] = 12;
  t[3] = 21;
  lebytes::put32(t, 4, 3);
  lebytes::put16(t, 8, 65);
  lebytes::put16(t, 10, 5);
  t.replace(32, 1, "A");
  t[32 + 11] = 'C';
  t[32 + 16] = 4;
  t[64] = '\r';
  t += " one  two  t";
  write_file("CUT.DBF", t);
}

TEST(DbtkCutShort, ListedWarnedCheckedRefusedAndRecounted) {
  TempDir dir;
  write_cut_table();
  const std::string cut = "cut short: 3 records counted, 2 whole records and 2 bytes present";
  RunResult r = dbtk({"list", "cut", "--format", "csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "_deleted,A\r\n,one\r\n,two\r\n");
  EXPECT_EQ(r.err, "dbtk: CUT.DBF: " + cut + "\n");
  r = dbtk({"info", "cut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "table:          CUT.DBF\n"
            "kind:           dBASE III / FoxBASE (version byte 0x03)\n"
            "last update:    2026-12-21\n"
            "header length:  65 bytes\n"
            "record length:  5 bytes\n"
            "records:        3 counted by the header, 2 whole in the file\n"
            "after them:     2 bytes of a partial record\n"
            "code page:      0x00 (none named)\n"
            "memo file:      none (no memo fields)\n"
            "fields:         1\n"
            "  A          C     4   0\n"
            "indexes:        0\n"
            "problem:        " +
                cut + "\n");
  EXPECT_EQ(r.err, "dbtk: CUT.DBF: " + cut + "\n");
  ASSERT_EQ(dbtk({"index", "cut", "a", "A"}).status, 1);
  r = dbtk({"delete", "cut", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: CUT.DBF: " + cut + "; run 'dbtk recount CUT.DBF' first\n");
  const std::string before = read_file("CUT.DBF");
  r = dbtk({"recount", "cut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "CUT.DBF: the header counts 3, the file holds 2 whole records and 2 bytes of a partial record; the count "
            "becomes 2 and the partial record is cut off (run again with --yes to do it)\n");
  EXPECT_EQ(read_file("CUT.DBF"), before);
  r = dbtk({"recount", "cut", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = before.substr(0, 75) + "\x1a";
  after[4] = 2;
  // The header's date of last update becomes today's, as after every writing command.
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  after.replace(1, 3, std::string({static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
                                   static_cast<char>(local.tm_mday)}));
  EXPECT_EQ(read_file("CUT.DBF"), after);
  EXPECT_EQ(dbtk({"index", "cut", "a", "A"}).status, 0);
  r = dbtk({"check", "cut", "a"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "A.NDX: sound, 2 keys, 1 level\n");
  EXPECT_EQ(dbtk({"recount", "cut"}).out, "CUT.DBF: 2 records counted and present; nothing to do\n");
}

TEST(DbtkCutShort, CheckNamesItAsAProblemOfTheTable) {
  TempDir dir;
  write_cut_table();
  // An index of the two whole records, built before the copy was cut.
  const std::string whole = read_file("CUT.DBF");
  std::string two = whole.substr(0, 75);
  two[4] = 2;
  write_file("CUT.DBF", two);
  ASSERT_EQ(dbtk({"index", "cut", "a", "A"}).status, 0);
  write_file("CUT.DBF", whole);
  RunResult r = dbtk({"check", "cut", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "CUT.DBF: cut short: 3 records counted, 2 whole records and 2 bytes present\nA.NDX: sound, 2 keys, 1 level\n");
  // seek finds the whole records and says, once, that the table is cut short.
  for (const std::string key : {"two", "none"}) {
    r = dbtk({"seek", "cut", "a", key, "--format", "csv"});
    EXPECT_EQ(r.status, 1) << key;
    EXPECT_EQ(r.out, key == "two" ? "_deleted,A\r\n,two\r\n" : "");
    EXPECT_EQ(r.err, "dbtk: CUT.DBF: cut short: 3 records counted, 2 whole records and 2 bytes present\n");
  }
}

// recount --yes killed at moments spread over its run: whatever the moment, once the
// table is next opened it is as it was before or as recount makes it, and no journal
// is left.
TEST(DbtkCutShort, RecountKilledLeavesTheTableBeforeOrAfter) {
  TempDir dir;
  write_cut_table();
  const std::string before = read_file("CUT.DBF");
  std::string after = before.substr(0, 75) + "\x1a";
  after[4] = 2;
  // recount stamps the header's date of last update, as every writer does.
  const std::time_t now_t = std::time(nullptr);
  std::tm local{};
  localtime_r(&now_t, &local);
  after[1] = static_cast<char>(local.tm_year);
  after[2] = static_cast<char>(local.tm_mon + 1);
  after[3] = static_cast<char>(local.tm_mday);
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int run = 0; run < 40 && std::chrono::steady_clock::now() < until; run++) {
    write_file("CUT.DBF", before);
    const pid_t child = fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(bin("dbtk").c_str(), "dbtk", "recount", "cut", "--yes", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult listed = dbtk({"list", "cut", "--format", "csv"});
    EXPECT_EQ(listed.out, "_deleted,A\r\n,one\r\n,two\r\n");
    const std::string now = read_file("CUT.DBF");
    EXPECT_TRUE(now == before || now == after) << listed.err;
    EXPECT_EQ(listed.status, now == before ? 1 : 0) << listed.err;
    EXPECT_EQ(TempDir::files_in("."), std::vector<std::string>{"CUT.DBF"});
  }
}

TEST(DbtkDialects, EveryWritingCommandRefusesAVisualFoxProTable) {
  TempDir dir;
  write_file("X.DBF", vfp_table());
  write_file("X.FPT", vfp_memo());
  write_file("in.csv", "VC\nzz\n");
  const std::string table = read_file("X.DBF"), memo = read_file("X.FPT");
  const std::vector<std::vector<std::string>> commands = {{"append", "x", "--csv", "in.csv"},
                                                          {"update", "x", "1", "VC=zz"},
                                                          {"delete", "x", "1"},
                                                          {"undelete", "x", "1"},
                                                          {"pack", "x"},
                                                          {"index", "x", "i", "VC"},
                                                          {"reindex", "x", "i"}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c[0]);
    const RunResult r = dbtk(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dbtk: X.DBF: writing Visual FoxPro tables is not supported\n");
    EXPECT_EQ(read_file("X.DBF"), table);
    EXPECT_EQ(read_file("X.FPT"), memo);
    EXPECT_EQ(TempDir::files_in("."), (std::vector<std::string>{"X.DBF", "X.FPT", "in.csv"}));
  }
}

}  // namespace

namespace {

// An index that ixbuild builds on a Visual FoxPro table serves list, seek and check as
// one of a dBASE III table does.
TEST(DbtkDialects, IndexesOfAVisualFoxProTable) {
  TempDir dir;
  if (!make_peer_tables()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  ASSERT_EQ(run_program({bin("ixbuild"), "vfp", "names", "UPPER(NAME)"}).status, 0);
  EXPECT_EQ(dbtk({"check", "vfp", "names"}).out, "NAMES.NDX: sound, 6 keys, 1 level\n");
  EXPECT_EQ(dbtk({"seek", "vfp", "names", "DORA", "--format", "jsonl", "--fields", "NAME,CNT,WHEN"}).out,
            "{\"_deleted\":false,\"NAME\":\"Dora\",\"CNT\":-42,\"WHEN\":\"2020-05-06T07:08:09\"}\n");
  EXPECT_EQ(dbtk({"list", "vfp", "--index", "names", "--fields", "NAME", "--format", "csv"}).out,
            "_deleted,NAME\r\n,\r\n,\r\n,Anna\r\n,Ben\r\n,Carl\r\n,Dora\r\n");
}

}  // namespace
