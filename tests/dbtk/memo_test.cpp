// Memo fields written by append and update into the table's .DBT (512-byte blocks,
// each memo ended by two 0x1A bytes, the next free block in the header), read back by
// list and by an independent reader, and compacted by pack --memos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "le_bytes.h"
#include "read_fixture.h"
#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

// The memo file's header: its next free block.
uint32_t next_free(const std::string& memo) { return memo.size() < 4 ? 0 : lebytes::get32(memo, 0); }

// The blocks of a memo as they are stored: text, two 0x1A, zero bytes to the block's end.
std::string stored(const std::string& text) {
  std::string s = text + "\x1A\x1A";
  s.resize((s.size() + 511) / 512 * 512, '\0');
  return s;
}

// T (NAME C 4, NOTES M) with ann (a short memo), bob (none) and cy (two blocks).
void make_three() {
  ASSERT_EQ(dbtk({"create", "T", "--fields", "NAME C 4, NOTES M", "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME", "--quiet"}).status, 0);
  write_file("in.csv", csv("NAME,NOTES", {"ann,\"first, short\"", "bob,", "cy," + std::string(600, 'x')}));
  RunResult r = dbtk({"append", "T", "--csv", "in.csv", "--index", "NAMES"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "dbtk: T.DBF: appended 3 records; kept 1 index\n");
}

TEST(DbtkMemo, AppendWritesBlocksAndTheFieldsNameThem) {
  TempDir dir;
  make_three();
  // Block 1 for ann, none for bob, blocks 2 and 3 for cy; next free 4.
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")),
            std::vector<std::string>({" ann          1", " bob           ", " cy           2"}));
  const std::string memo = read_file("T.DBT");
  ASSERT_EQ(memo.size(), 4u * 512);
  EXPECT_EQ(next_free(memo), 4u);
  EXPECT_EQ(memo.substr(512), stored("first, short") + stored(std::string(600, 'x')));
  EXPECT_EQ(dbtk({"list", "T", "--format", "jsonl"}).out,
            "{\"_deleted\":false,\"NAME\":\"ann\",\"NOTES\":\"first, short\"}\n"
            "{\"_deleted\":false,\"NAME\":\"bob\",\"NOTES\":null}\n"
            "{\"_deleted\":false,\"NAME\":\"cy\",\"NOTES\":\"" +
                std::string(600, 'x') + "\"}\n");
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES"}));
}

TEST(DbtkMemo, UpdateKeepsBlocksThatFitAndTakesNewOnesForLonger) {
  TempDir dir;
  make_three();
  // Shorter: cy keeps blocks 2 and 3 (now one is enough); longer: ann moves to 4 and 5;
  // bob's first memo takes 6; an empty value blanks the field.
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> records;
    uint32_t next;
  };
  const std::string long_text(700, 'y');
  const std::vector<Step> steps = {
      {{"3", "NOTES=short now"}, {" ann          1", " bob           ", " cy           2"}, 4},
      {{"1", "NOTES=" + long_text}, {" ann          4", " bob           ", " cy           2"}, 6},
      {{"2", "notes=bob's"}, {" ann          4", " bob          6", " cy           2"}, 7},
      {{"2", "NOTES="}, {" ann          4", " bob           ", " cy           2"}, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args[1].substr(0, 20));
    std::vector<std::string> args = {"update", "T", "--index", "NAMES"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    RunResult r = dbtk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dbtk: T.DBF: updated 1 record; kept 1 index\n");
    EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")), s.records);
    EXPECT_EQ(next_free(read_file("T.DBT")), s.next);
    EXPECT_EQ(read_file("T.DBT").size(), s.next * 512u);
  }
  const std::string memo = read_file("T.DBT");
  EXPECT_EQ(memo.substr(2 * 512, 512), stored("short now"));
  EXPECT_EQ(memo.substr(4 * 512, 1024), stored(long_text));
  EXPECT_EQ(dbtk({"list", "T", "--format", "csv", "--fields", "NOTES"}).out,
            "_deleted,NOTES\r\n," + long_text + "\r\n,\r\n,short now\r\n");
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES"}));
}

// An independent reader finds the texts, converted from the table's code page.
TEST(DbtkMemo, DbfreadReadsTheMemos) {
  const std::string python = dbtk_read::python_with_dbfread();
  if (python.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  TempDir dir;
  make_three();
  ASSERT_EQ(dbtk({"update", "T", "2", "NOTES=caf\xC3\xA9\nline two", "--encoding", "latin1", "--quiet"}).status, 0);
  write_file("read.py", R"(
import dbfread
for r in dbfread.DBF('T.DBF', encoding='latin1'): print(repr(r['NOTES']))
)");
  RunResult r = dbtk_read::shell("timeout 60 " + python + " read.py");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'first, short'\n'caf\xC3\xA9\\nline two'\n'" + std::string(600, 'x') + "'\n");
}

// A table with memo fields and no memo file gets one; values the memo file cannot
// hold are refused before anything is written.
TEST(DbtkMemo, MissingFileIsMadeAndBadTextsAreRefused) {
  TempDir dir;
  ASSERT_EQ(dbtk({"create", "T", "--fields", "NOTES M", "--quiet"}).status, 0);
  const std::string empty = read_file("T.DBT");
  ASSERT_EQ(empty.size(), 513u);
  std::remove("T.DBT");
  write_file("bad.csv", csv("NOTES", {"a\x1A" "b"}));
  RunResult bad = dbtk({"append", "T", "--csv", "bad.csv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "dbtk: bad.csv:2: NOTES: a memo cannot hold the byte 0x1A (it ends the memo in the file)\n");
  write_file("bad.jsonl", "{\"NOTES\":\"\xE2\x82\xAC\"}\n");
  bad = dbtk({"append", "T", "--jsonl", "bad.jsonl", "--encoding", "latin1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "dbtk: bad.jsonl:1: NOTES: \"\xE2\x82\xAC\" cannot be written in latin1\n");
  EXPECT_EQ(dbtk_write::header_count(read_file("T.DBF")), 0u);
  EXPECT_EQ(read_file("T.DBT"), "");  // still none
  write_file("in.csv", csv("NOTES", {"hello"}));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "in.csv", "--quiet"}).status, 0);
  EXPECT_EQ(read_file("T.DBT"), std::string("\x02\0\0\0", 4) + empty.substr(4, 508) + stored("hello"));
}

TEST(DbtkMemo, PackCompactsTheMemoFile) {
  TempDir dir;
  make_three();
  // ann's memo moves twice (two dead block runs), then bob gets one and ann is deleted.
  ASSERT_EQ(dbtk({"update", "T", "1", "NOTES=" + std::string(900, 'a'), "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"update", "T", "1", "NOTES=" + std::string(1500, 'b'), "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"update", "T", "2", "NOTES=kept", "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"delete", "T", "1", "--quiet"}).status, 0);
  const std::string before = read_file("T.DBT");
  ASSERT_EQ(next_free(before), 10u);
  RunResult r = dbtk({"pack", "T", "--memos", "--index", "NAMES"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "dbtk: T.DBF: packed: 2 records kept, 1 removed; memo file from 10 blocks to 4 blocks; rebuilt 1 index\n");
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")), std::vector<std::string>({" bob          1", " cy           2"}));
  const std::string after = read_file("T.DBT");
  EXPECT_EQ(after.size(), 4u * 512);
  EXPECT_EQ(next_free(after), 4u);
  EXPECT_EQ(after.substr(512), stored("kept") + stored(std::string(600, 'x')));
  EXPECT_EQ(dbtk({"list", "T", "--format", "csv"}).out,
            "_deleted,NAME,NOTES\r\n,bob,kept\r\n,cy," + std::string(600, 'x') + "\r\n");
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES"}));
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().string().find(".PACK"), std::string::npos) << e.path();
  // Without --memos the memo file stays as it is.
  ASSERT_EQ(dbtk({"delete", "T", "1", "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"pack", "T", "--quiet"}).status, 0);
  EXPECT_EQ(read_file("T.DBT"), after);
}

// pack --memos without the memo file packs nothing; a new memo file that a crash left
// beside the table goes like every other leftover: the crash was rolled back, so the
// table names none of its blocks.
TEST(DbtkMemo, PackMemosKeepsWhatItCannotSafelyDrop) {
  TempDir dir;
  make_three();
  ASSERT_EQ(dbtk({"delete", "T", "2", "--quiet"}).status, 0);
  const std::string table = read_file("T.DBF"), memo = read_file("T.DBT");
  std::rename("T.DBT", "KEPT");
  RunResult r = dbtk({"pack", "T", "--memos"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: T.DBT: cannot be read, so its memos cannot be compacted; nothing was packed\n");
  EXPECT_EQ(read_file("T.DBF"), table);
  std::rename("KEPT", "T.DBT");
  write_file("T.DBT.999999999.PACK", memo);  // no such process
  write_file("T.DBF.999999999.PACK", table);
  r = dbtk({"pack", "T", "--memos"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dbtk: T.DBF.999999999.PACK: removed: a temporary file left by process 999999999, which has ended\n"
            "dbtk: T.DBT.999999999.PACK: removed: a temporary file left by process 999999999, which has ended\n"
            "dbtk: T.DBF: packed: 2 records kept, 1 removed; memo file from 4 blocks to 4 blocks\n");
  EXPECT_FALSE(std::filesystem::exists("T.DBT.999999999.PACK"));
}

// Appenders in parallel processes, each record with its own memo: every memo comes
// back whole from its record, and the blocks are handed out once.
TEST(DbtkMemo, ParallelAppendersShareTheMemoFile) {
  TempDir dir;
  ASSERT_EQ(dbtk({"create", "T", "--fields", "NAME C 8, NOTES M", "--quiet"}).status, 0);
  std::vector<std::string> expected;
  for (int p = 1; p <= 4; p++) {
    std::vector<std::string> rows;
    for (int i = 0; i < 150; i++) {
      const std::string name = "p" + std::to_string(p) + "r" + std::to_string(i);
      rows.push_back(name + "," + name + std::string(static_cast<size_t>(i * 7 % 900), 'a' + p));
      expected.push_back(rows.back());
    }
    write_file("in" + std::to_string(p) + ".csv", csv("NAME,NOTES", rows));
  }
  std::vector<pid_t> writers;
  for (int p = 1; p <= 4; p++)
    writers.push_back(dbtk_write::start({bin("dbtk"), "append", "T", "--quiet", "--csv", "in" + std::to_string(p) + ".csv"},
                                        "w" + std::to_string(p) + ".out", "w" + std::to_string(p) + ".err"));
  for (size_t k = 0; k < writers.size(); k++) {
    EXPECT_EQ(dbtk_write::finish(writers[k]), 0) << read_file("w" + std::to_string(k + 1) + ".err");
  }
  RunResult listed = dbtk({"list", "T", "--format", "csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> got;
  size_t at = listed.out.find("\r\n") + 2;  // past the head line
  while (at < listed.out.size()) {
    const size_t end = listed.out.find("\r\n", at);
    got.push_back(listed.out.substr(at + 1, end - at - 1));  // past the empty _deleted cell
    at = end + 2;
  }
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  const std::string memo = read_file("T.DBT");
  EXPECT_EQ(memo.size(), next_free(memo) * 512u);
}

// A memo file that cannot grow (the disk full: a file size limit of 3,072 bytes): the
// append stops at the first memo that cannot be written and puts back what it wrote
// before, the memo file's blocks and header too.
TEST(DbtkMemo, AFullDiskLeavesNoRecordNamingMissingBlocks) {
  TempDir dir;
  make_three();  // T.DBT: 2,048 bytes
  write_file("more.csv", csv("NAME,NOTES", {"di,fits", "ed," + std::string(900, 'e'), "flo,never"}));
  const std::string table = read_file("T.DBF"), before = read_file("T.DBT");
  RunResult r = dbtk_read::shell("ulimit -f 6; exec " + bin("dbtk") + " append T --csv more.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBT: a write failed: file size limit reached (error 160)\n"
            "dbtk: T: nothing was appended: the table and its indexes are as they were (record 2 of 3 failed)\n");
  EXPECT_TRUE(read_file("T.DBF") == table);
  EXPECT_TRUE(read_file("T.DBT") == before);
  RunResult listed = dbtk({"list", "T", "--format", "csv", "--fields", "NOTES"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, "_deleted,NOTES\r\n,\"first, short\"\r\n,\r\n," + std::string(600, 'x') + "\r\n");
}

}  // namespace

namespace {

// update --for stopped part-way by a memo file that cannot grow (a file size limit of
// its present 2,048 bytes): the first record's memo was rewritten in its block, the
// second needs a new one; the command puts the first back, and the table, its index and
// the memo file are as they were.
TEST(DbtkMemo, AFailedUpdateForPutsBackTheMemosRewrittenInPlace) {
  TempDir dir;
  make_three();
  const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX"), memo = read_file("T.DBT");
  RunResult r = dbtk_read::shell("ulimit -f 4; exec " + bin("dbtk") +
                                 " update T --for 'NAME <> \"x\"' --set NOTES=" + std::string(500, 'e') +
                                 " --index NAMES");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBT: a write failed: file size limit reached (error 160)\n"
            "dbtk: T: nothing was updated: the table and its indexes are as they were\n");
  EXPECT_TRUE(read_file("T.DBF") == table);
  EXPECT_TRUE(read_file("NAMES.NDX") == names);
  EXPECT_TRUE(read_file("T.DBT") == memo);
  EXPECT_FALSE(std::filesystem::exists("T.JNL"));
}

}  // namespace
