// dbtk's failures as a person meets them: each says "dbtk: FILE: reason" in words and
// ends with status 1 (failed) or 2 (usage), and none changes or leaves a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;
using dbtk_write::make_table;

// Every file under the working directory with its bytes (directories as "<dir>").
std::map<std::string, std::string> snapshot() {
  // Keyed by path in a sorted map, so two snapshots compare equal whatever order the directory
  // iterator gives the entries in.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    const std::string name = e.path().string();
    // A directory has no bytes to read, so a marker stands for it; one that appears, vanishes or
    // turns into a file still shows as a difference.
    files[name] = e.is_directory() ? std::string("<dir>") : read_file(name);
  }
  return files;
}

// CUST.DBF (the sample) with NAMES.NDX; OTAB.DBF (one field CODE) with OCODE.NDX, an
// index of another table; files that are no tables; a copy under mixed-case
// directories; and the inputs of append.
void write_files() {
  // The commands work on a copy written here, which keeps the sample in the source tree out of
  // their reach.
  write_file("CUST.DBF", read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf"));
  // ASSERT_EQ ends only this function when it fails, and it needs a function that returns void.
  // The index has to exist before its bytes are copied to Mix/Sub below.
  ASSERT_EQ(dbtk({"index", "cust", "names", "UPPER(NAME)"}).status, 0);
  // CUST has no field CODE, so a command that pairs cust with ocode stops at the key expression
  // with error 270.
  make_table("OTAB", {"CODE C 5"});
  ASSERT_EQ(dbtk({"index", "otab", "ocode", "CODE"}).status, 0);
  // A directory with a table's extension: it is opened as a table ("dir"), as an index ("dir.dbf")
  // and as the CSV source of append.
  std::filesystem::create_directory("DIR.DBF");
  // Besides being a table of no bytes, this file stands where a directory is needed in
  // "empty.dbf/k".
  write_file("EMPTY.DBF", "");
  // 20 bytes end inside the fixed 32-byte part of the header, before any field is described.
  write_file("TRUNC.DBF", read_file("CUST.DBF").substr(0, 20));
  std::string noise;
  // A fixed pattern instead of random bytes, so each run sees the same file: 11, 48, 85 and so on.
  // As 37 is odd, any 256 bytes in a row hold each value once. At 600 bytes the file is longer
  // than a small header, so it has to be refused for what it holds, not for its length.
  for (int i = 0; i < 600; i++) noise += static_cast<char>((i * 37 + 11) % 256);
  write_file("NOISE.DBF", noise);
  // The cases spell these directories as mix/sub and MIX/SUB. The messages are expected to show
  // Mix/Sub as on the disk, but the file's own name in capitals: CUST.DBF for Cust.Dbf.
  std::filesystem::create_directories("Mix/Sub");
  write_file("Mix/Sub/Cust.Dbf", read_file("CUST.DBF"));
  write_file("Mix/Sub/Names.Ndx", read_file("NAMES.NDX"));
  write_file("many.csv", "NAME,CITY\nab,cd,ef\n");
  // The closing brace is missing: the text on the line is 11 bytes long, so the error is expected
  // at byte 12, counted from 1.
  write_file("bad.jsonl", "{\"NAME\":\"a\"\n");
  write_file("huge.jsonl", "{\"NAME\":\"a\"}\n{\"AMOUNT\":1e999}\n");
  // The escape ends before the x, which is no hex digit, so the value is the byte 0x84 and an x.
  // In UTF-8 0x84 can only continue a character, never begin one, so the value fails at byte 1.
  write_file("latin.csv", "NAME\n\x84x\n");
}

// The cases fill this by position, so the order of the members matters.
struct Case {
  std::vector<std::string> args;
  // One case expects 0: the check of the sound index under Mix/Sub, which is there for the path it
  // prints.
  int status;
  // Damage that check finds is a result and goes to standard output, with status 1 and nothing on
  // standard error.
  std::string out;
  std::string err;
};

TEST(DbtkMessages, EveryFailureNamesTheFileAndTheReason) {
  TempDir dir;
  write_files();
  // Taken once the temporary directory is in place, because the cases use it both in arguments and
  // in the text they expect.
  const std::string here = std::filesystem::current_path().string();
  // A usage error repeats the command's usage line and points to its help.
  const std::map<std::string, std::string> usage_lines = {
      {"index", "TABLE INDEX EXPRESSION"}, {"check", "TABLE INDEX..."},
      {"list", "TABLE"},                   {"update", "TABLE [RECNO] [FIELD=VALUE...]"},
      {"delete", "TABLE [RECNO...]"},      {"undelete", "TABLE [RECNO...]"},
      {"append", "TABLE [SOURCE]"},
  };
  // For "list" this gives "Usage: dbtk list [OPTIONS] TABLE" and the line pointing to the help. A
  // command without an entry in usage_lines makes at() throw, so a new usage case may need one.
  // Not each status 2 repeats the usage: a bad --encoding or --for value gives its own line only.
  auto usage = [&](const std::string& command) {
    return "Usage: dbtk " + command + " [OPTIONS] " + usage_lines.at(command) + "\nRun 'dbtk " + command +
           " --help' for its options.\n";
  };
  // Some cases matter for what they leave alone. "delete cust 5 201" names a good record before
  // the missing one, and record 5 must stay undeleted, as the table has 200 records. 99999999999
  // is refused as a number, being beyond 32 bits, while 201 is a valid number without a record.
  const std::vector<Case> cases = {
      // Tables that are not there, or are no tables.
      {{"list", "nosuch"}, 1, "", "dbtk: nosuch: cannot be opened: NOSUCH.DBF does not exist (error 120)\n"},
      {{"list", "dir"}, 1, "", "dbtk: dir: cannot be opened: DIR.DBF is a directory (error 120)\n"},
      {{"list", "empty"}, 1, "", "dbtk: empty: is not a table: its header cannot be read (error 200)\n"},
      {{"list", "trunc"}, 1, "", "dbtk: trunc: is not a table: its header cannot be read (error 200)\n"},
      {{"list", "noise"}, 1, "", "dbtk: noise: is not a table: its header cannot be read (error 200)\n"},
      {{"update", "dir", "1", "NAME=x"}, 1, "", "dbtk: dir: cannot be opened: DIR.DBF is a directory (error 120)\n"},
      // Indexes that are not there, or belong to another table.
      {{"check", "cust", "nosuch"}, 1, "", "dbtk: nosuch: cannot be opened: NOSUCH.NDX does not exist (error 120)\n"},
      {{"check", "cust", "dir.dbf"}, 1, "", "dbtk: dir.dbf: cannot be opened: DIR.DBF is a directory (error 120)\n"},
      {{"seek", "cust", "nosuch", "x"},
       1,
       "",
       "dbtk: nosuch: cannot be opened: NOSUCH.NDX does not exist (error 120)\n"},
      {{"check", "cust", "ocode"}, 1, "OCODE.NDX: 1 damaged header: no field is named \"CODE\" (error 270)\n", ""},
      {{"seek", "cust", "ocode", "ab"}, 1, "", "dbtk: ocode: no field is named \"CODE\" (error 270)\n"},
      {{"list", "cust", "--index", "ocode"}, 1, "", "dbtk: ocode: no field is named \"CODE\" (error 270)\n"},
      {{"append", "cust", "--index", "ocode", "--csv", "many.csv"},
       1,
       "",
       "dbtk: ocode: no field is named \"CODE\" (error 270)\n"},
      {{"reindex", "cust", "ocode"}, 1, "", "dbtk: ocode: no field is named \"CODE\" (error 270)\n"},
      {{"pack", "cust", "--index", "ocode"}, 1, "", "dbtk: ocode: no field is named \"CODE\" (error 270)\n"},
      // Full paths in any case: the directories shown as they are on the disk.
      {{"check", here + "/mix/sub/cust", here + "/MIX/SUB/NAMES"},
       0,
       here + "/Mix/Sub/NAMES.NDX: sound, 200 keys, 2 levels\n",
       ""},
      {{"list", here + "/mix/sub/cust", "--fields", "nope"},
       2,
       "",
       "dbtk: " + here + "/Mix/Sub/CUST.DBF: no field is named \"nope\"\n" + usage("list")},
      {{"list", here + "/mix/nosuch"},
       1,
       "",
       "dbtk: " + here + "/mix/nosuch: cannot be opened: " + here + "/Mix/NOSUCH.DBF does not exist (error 120)\n"},
      {{"check", here + "/mix/sub/cust", here + "/mix/sub/gone"},
       1,
       "",
       "dbtk: " + here + "/mix/sub/gone: cannot be opened: " + here + "/Mix/Sub/GONE.NDX does not exist (error 120)\n"},
      // Indexes that cannot be created, and empty names, which would name ".DBF" or ".NDX".
      {{"index", "cust", "nodir/k", "NAME"},
       1,
       "",
       "dbtk: NODIR/K.NDX: cannot be created: the directory NODIR does not exist (error 100)\n"},
      {{"index", "cust", "empty.dbf/k", "NAME"},
       1,
       "",
       "dbtk: EMPTY.DBF/K.NDX: cannot be created: EMPTY.DBF is not a directory (error 100)\n"},
      {{"index", "cust", "", "NAME"}, 2, "", "dbtk: INDEX: an empty name names no file\n" + usage("index")},
      {{"list", ""}, 2, "", "dbtk: TABLE: an empty name names no file\n" + usage("list")},
      {{"check", "cust", "names", ""}, 2, "", "dbtk: INDEX: an empty name names no file\n" + usage("check")},
      {{"update", "cust", "1", "NAME=x", "--index", ""}, 2, "", "dbtk: --index: an empty name names no file\n" + usage("update")},
      // Unknown fields.
      {{"list", "cust", "--fields", "NAME,NOPE"}, 2, "", "dbtk: CUST.DBF: no field is named \"NOPE\"\n" + usage("list")},
      {{"list", "cust", "--for", "NOPE > 1"}, 2, "", "dbtk: --for: no field is named \"NOPE\" (error 270)\n"},
      {{"update", "cust", "1", "NOPE=1"}, 1, "", "dbtk: cust: NOPE: the table has no field of this name\n"},
      // Record numbers and assignments.
      {{"update", "cust", "0", "NAME=x"}, 2, "", "dbtk: update: \"0\" is not a record number (1 and up)\n" + usage("update")},
      {{"update", "cust", "abc", "NAME=x"}, 2, "", "dbtk: update: \"abc\" is not a record number (1 and up)\n" + usage("update")},
      {{"delete", "cust", "-1"}, 2, "", "dbtk: delete: \"-1\" is not a record number (1 and up)\n" + usage("delete")},
      {{"undelete", "cust", "99999999999"},
       2,
       "",
       "dbtk: undelete: \"99999999999\" is not a record number (1 and up)\n" + usage("undelete")},
      {{"update", "cust", "201", "NAME=x"},
       1,
       "",
       "dbtk: cust: record 201 does not exist: the table has 200 records\n"},
      {{"delete", "cust", "5", "201"}, 1, "", "dbtk: cust: record 201 does not exist: the table has 200 records\n"},
      {{"update", "cust", "1", "NAME"}, 2, "", "dbtk: update: \"NAME\" is not FIELD=VALUE\n" + usage("update")},
      // Input that cannot be read.
      {{"append", "cust", "--csv", "DIR.DBF"}, 1, "", "dbtk: DIR.DBF: cannot be read: it is a directory\n"},
      {{"append", "cust", "--jsonl", "none.jsonl"},
       1,
       "",
       "dbtk: none.jsonl: cannot be read: No such file or directory\n"},
      {{"append", "cust", "--csv", "many.csv"},
       1,
       "",
       "dbtk: many.csv:2: the line has 3 values; the first line names 2 fields\n"},
      {{"append", "cust", "--jsonl", "bad.jsonl"}, 1, "", "dbtk: bad.jsonl:1: malformed JSON at byte 12\n"},
      {{"append", "cust", "--jsonl", "huge.jsonl"}, 1, "", "dbtk: huge.jsonl:2: a number is too large for any field\n"},
      {{"append", "cust", "--csv", "latin.csv"},
       1,
       "",
       "dbtk: latin.csv:2: NAME: the value is not UTF-8 text at byte 1 (a CSV that 'dbtk list --raw' wrote holds the "
       "table's own bytes: append it with --raw)\n"},
      {{"update", "cust", "1", "NAME=\x84"}, 1, "", "dbtk: cust: NAME: the value is not UTF-8 text at byte 1\n"},
      {{"append", "cust", "--raw", "--jsonl", "bad.jsonl"},
       2,
       "",
       "dbtk: append: --raw reads CSV only; JSON text is UTF-8, converted with --encoding\n" + usage("append")},
      // Option values: a code page is checked whatever the format.
      {{"list", "cust", "--encoding", "klingon"},
       2,
       "",
       "dbtk: --encoding: unknown encoding \"klingon\" (try cp437, cp850 or latin1)\n"},
      {{"seek", "cust", "names", "EVA", "--format", "csv", "--encoding", "klingon"},
       2,
       "",
       "dbtk: --encoding: unknown encoding \"klingon\" (try cp437, cp850 or latin1)\n"},
      {{"update", "cust", "1", "NAME=x", "--encoding", "klingon"},
       2,
       "",
       "dbtk: --encoding: unknown encoding \"klingon\" (try cp437, cp850 or latin1)\n"},
      {{"list", "cust", "--format", "xml"}, 2, "", "dbtk: --format: xml not in {table,csv,jsonl}\n" + usage("list")},
  };
  // Taken once, after the fixtures are written. The cases share one directory, so a change made by
  // one would also fail those after it until it is undone.
  const auto before = snapshot();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Adds the arguments to each failure reported in this round of the loop, since the checks
    // below are the same lines for each case.
    SCOPED_TRACE(shown);
    RunResult r = dbtk(c.args);
    // EXPECT rather than ASSERT, so that one wrong message does not hide the cases after it.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The whole text is compared, so an extra warning or a missing line end fails as well.
    EXPECT_EQ(r.err, c.err);
    // Comparing inside EXPECT_TRUE keeps the bytes of the files out of the failure message, which
    // EXPECT_EQ would print. A file left behind counts as a change too, as the maps then differ in
    // their keys.
    EXPECT_TRUE(snapshot() == before) << "a file changed";
  }
}

}  // namespace
