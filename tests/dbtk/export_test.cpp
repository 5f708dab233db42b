// dbtk export: the typed table (blanks, asterisks, damaged dates, a deleted record,
// memos) and a cp866 table into SQLite and into a throwaway PostgreSQL cluster, every
// value read back and compared with list --format jsonl; indexes translated and used
// by the planner, untranslatable ones skipped; failures leaving the target as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::shell;
using nlohmann::json;

// The typed table with its memo file grown to hold block 9, which record 5 names.
void write_sound_typed_table() {
  dbtk_read::write_typed_table();
  std::string memo = read_file("T.DBT");
  // Ten blocks of 512 bytes make 5120, so block 9 covers bytes 4608 to 5119. The text "ninth" with
  // its two 0x1a end marks is 7 bytes put over 7, which keeps the length.
  memo.resize(512 * 10, '\0');
  memo.replace(512 * 9, 7, "ninth\x1a\x1a");
  write_file("T.DBT", memo);
}

// D.DBF in cp866: a name, an integer count, a float rate, a date and a logical.
void write_cp866_table() {
  using ixtest::num;
  // Each record is 10 + 5 + 10 + 8 + 1 = 34 characters. Three values are bad: the asterisks of
  // record 2, and "abc" and 30 February in record 3. Blank numbers and dates and the logical "?"
  // also become NULL but are not counted as bad. The backslash, tab and quote in the last name
  // test escaping.
  const std::vector<std::string> records = {
      std::string("\x86\xae\xe0\xa0      ") + num("12", 5) + num("1.25", 10) + "20240229" + "T",
      std::string("\x8c\xa8\xe0       ") + "*****" + num("", 10) + "        " + "?",
      std::string("x\\y\tz\"    ") + num("abc", 5) + num("-0.5", 10) + "20240230" + "N",
  };
  // COUNT and SELECT are words of SQL, so the export only works if it quotes its column names.
  write_file(
      "D.DBF",
      ixtest::table_bytes(
          {{"NAME", 'C', 10, 0}, {"COUNT", 'N', 5, 0}, {"RATE", 'F', 10, 3}, {"DAY", 'D', 8, 0}, {"SELECT", 'L', 1, 0}},
          records));
}

// The records of list --format jsonl, without the deleted ones.
std::vector<json> listed(const std::vector<std::string>& args) {
  std::vector<std::string> a = {"list"};
  a.insert(a.end(), args.begin(), args.end());
  a.insert(a.end(), {"--format", "jsonl", "--skip-deleted"});
  const RunResult r = dbtk(a);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> rows;
  // One JSON object per line. The position moves to one past each newline, so the last line must
  // end in one too.
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    rows.push_back(json::parse(r.out.substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

// Looks at the shape alone: "2024-02-29" passes, while "20240230" fails on its length. The digits
// are not checked.
bool iso_date(const std::string& s) { return s.size() == 10 && s[4] == '-' && s[7] == '-'; }

// Every value of the database's rows (JSON objects by lower-case column) against the
// listing: numbers equal, texts equal, dates and logicals the same; a date or number
// the listing shows as damaged text is NULL.
void compare(const std::vector<json>& want, const std::vector<json>& got, const std::string& dates) {
  // Rows are paired by position, so both sides must come in record order. A failed ASSERT leaves
  // only this function, and the calling test goes on.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    for (const auto& [key, w] : want[i].items()) {
      if (key == "_deleted") continue;
      // The listing's field names are lowered to match the columns the export creates.
      std::string column = key;
      for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(got[i].contains(column)) << column;
      const json& g = got[i][column];
      SCOPED_TRACE("record " + std::to_string(i + 1) + " " + column + ": " + w.dump() + " / " + g.dump());
      if (w.is_number()) {
        ASSERT_TRUE(g.is_number());
        EXPECT_NEAR(w.get<double>(), g.get<double>(), 1e-9);
      } else if (w.is_boolean()) {
        // SQLite has no boolean type and gives 0 or 1, where PostgreSQL's JSON gives true or
        // false; both are accepted.
        EXPECT_EQ(w.get<bool>(), g.is_boolean() ? g.get<bool>() : g.get<int>() != 0);
      } else if (w.is_null()) {
        EXPECT_TRUE(g.is_null());
      } else if (column != "name" && column != "note" && w.get<std::string>().size() == 1 &&
                 std::string("YyTtNnFf?").find(w.get<std::string>()[0]) != std::string::npos) {
        // A logical's other letters, which the listing gives as the string of their byte.
        const char c = w.get<std::string>()[0];
        // The question mark stands for a logical that was never set, hence NULL. This branch has
        // to come before the date and number ones: a logical's "Y" would otherwise be taken for a
        // number that does not parse and be expected as NULL.
        if (c == '?')
          EXPECT_TRUE(g.is_null());
        else
          EXPECT_EQ(std::string("YyTt").find(c) != std::string::npos, g.is_boolean() ? g.get<bool>() : g.get<int>() != 0);
      } else if (dates.find(column) != std::string::npos && !iso_date(w.get<std::string>())) {
        EXPECT_TRUE(g.is_null());
      } else if (dates.find(column) == std::string::npos && column != "name" && column != "note") {
        EXPECT_TRUE(g.is_null());  // a number that does not parse
      } else {
        // What is left is a well-formed date or the text of name or note, which must match
        // exactly.
        EXPECT_EQ(w, g);
      }
    }
  }
}

std::vector<json> sqlite_rows(const std::string& db, const std::string& table) {
  // The order by rowid is the order of insertion, which compare needs. The double quotes let a
  // reserved word serve as the table name.
  const RunResult r = shell("sqlite3 -json " + db + " 'SELECT * FROM \"" + table + "\" ORDER BY rowid'");
  EXPECT_EQ(r.status, 0) << r.err;
  // For a table without rows sqlite3 -json prints nothing at all, which would not parse as JSON.
  return r.out.empty() ? std::vector<json>{} : json::parse(r.out).get<std::vector<json>>();
}

void write_indexes() {
  // One expression for each way of translating: a function kept as it is (UPPER), a concatenation
  // split into two index columns (DTOS + SUBSTR), a STR that reduces to the bare column, and a
  // DTOC with no SQL counterpart, which must be skipped.
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "UPPER(NAME)"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "BORN", "DTOS(BORN)+SUBSTR(NAME,1,3)"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNT", "STR(AMOUNT,8,2)", "--unique"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "ODD", "DTOC(BORN)"}).status, 0);
}

// The numbers are those of the records in T.DBF, not of the exported rows. The deleted record 3
// has a bad value too, which is counted only when deleted records are exported.
const std::string kBadT = "dbtk: T.DBF: 2 values that do not read as their type exported as NULL (records 4, 6)\n";

TEST(DbtkExport, SqliteHoldsEveryValueAndTheIndexes) {
  TempDir dir;
  write_sound_typed_table();
  write_indexes();
  RunResult r = dbtk({"export", "T", "--to", "sqlite:out.db", "--indexes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "dbtk: ODD.NDX: expression \"DTOC(BORN)\" has no SQL index; skipped\n"
            "dbtk: AMOUNT.NDX: a unique index with repeated keys (it keeps the first record of each): made as "
            "\"t_amount\", not unique\n" +
                kBadT);
  // The four index files are all accounted for: three made and ODD skipped.
  EXPECT_EQ(r.out,
            "T.DBF: 5 records exported to out.db table \"t\": 2 NULL from bad values, 3 indexes made, 1 skipped\n");
  compare(listed({"t"}), sqlite_rows("out.db", "t"), "born");
  // The IF NOT EXISTS is added by the sqlite3 shell, which prints it for a quoted table name.
  // STR(AMOUNT,8,2) has become the plain numeric column, and AMOUNT's index is not unique because
  // its keys repeat.
  EXPECT_EQ(
      shell("sqlite3 out.db .schema").out,
      "CREATE TABLE IF NOT EXISTS \"t\" (\"name\" varchar(10), \"amount\" numeric(8,2), \"born\" date, \"ok\" boolean, "
      "\"note\" text);\n"
      "CREATE INDEX \"t_amount\" ON \"t\" (\"amount\");\n"
      "CREATE INDEX \"t_born\" ON \"t\" (\"born\", substr(\"name\", 1, 3));\n"
      "CREATE INDEX \"t_names\" ON \"t\" (upper(\"name\"));\n");
  // SQLite uses an index on an expression only when the query holds the same expression, so this
  // shows that the translated form is one a user would write.
  EXPECT_NE(shell("sqlite3 out.db \"EXPLAIN QUERY PLAN SELECT * FROM t WHERE upper(name) = 'EVE'\"")
                .out.find("USING INDEX t_names"),
            std::string::npos);

  // Kept deleted records with their mark, a condition, blanks kept; an existing
  // database gets a second table.
  r = dbtk({"export", "T", "--to", "sqlite:out.db", "--table", "select", "--deleted", "column", "--keep-blanks",
            "--for", "AMOUNT > 0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The table's name is a reserved word. The mark column holds 0 for a live record, and
  // --keep-blanks leaves the names padded to their 10 characters.
  EXPECT_EQ(shell("sqlite3 out.db 'SELECT _deleted, quote(name), amount FROM \"select\"'").out,
            "0|'Anna      '|12.5\n0|'Eve       '|7\n");
  // With the deleted record kept there are 6 rows instead of 5, and its bad value raises the count
  // from 2 to 3. count(note) passes over NULLs, so 0 means that no memo was exported.
  r = dbtk({"export", "T", "--to", "sqlite:out.db", "--deleted", "keep", "--replace", "--no-memos"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "dbtk: T.DBF: memo fields exported as NULL (--no-memos)\n" +
          std::string("dbtk: T.DBF: 3 values that do not read as their type exported as NULL (records 3, 4, 6)\n"));
  EXPECT_EQ(shell("sqlite3 out.db 'SELECT count(*), count(note) FROM t'").out, "6|0\n");

  // The cp866 table: its text in UTF-8, numbers that do not parse and an impossible
  // date NULL.
  write_cp866_table();
  r = dbtk({"export", "D", "--to", "sqlite:d.db", "--encoding", "cp866"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "dbtk: D.DBF: 3 values that do not read as their type exported as NULL (records 2, 3)\n");
  compare(listed({"d", "--encoding", "cp866"}), sqlite_rows("d.db", "d"), "day");
  // typeof shows how SQLite stored each value: real integers and floats, not texts that look like
  // them.
  EXPECT_EQ(shell("sqlite3 d.db 'SELECT name, typeof(count), typeof(rate) FROM d'").out,
            "\xd0\x96\xd0\xbe\xd1\x80\xd0\xb0|integer|real\n\xd0\x9c\xd0\xb8\xd1\x80|null|null\nx\\y\tz\"|null|real\n");
}

TEST(DbtkExport, FailuresLeaveTheTargetAsItWas) {
  TempDir dir;
  write_sound_typed_table();
  ASSERT_EQ(dbtk({"export", "T", "--to", "sqlite:out.db"}).status, 0);
  // Kept byte for byte, so that any write to the database shows, even one that leaves the table's
  // rows equal.
  const std::string before = read_file("out.db");
  write_file("junk.db", "no database");
  struct Case {
    std::vector<std::string> args;
    // 2 for a command line that is refused as such, 1 for a failure met while doing the work.
    int status;
    std::string err;
  };
  // SQLite compares table names without regard to case, so "T" collides with the existing "t". The
  // case with --replace and a missing index matters most: the old table must survive although its
  // replacement was asked for.
  const std::vector<Case> cases = {
      {{"--to", "sqlite:out.db"}, 1, "dbtk: out.db: table \"t\" already exists (--replace drops it)\n"},
      {{"--to", "sqlite:out.db", "--table", "T"}, 1, "dbtk: out.db: table \"T\" already exists (--replace drops it)\n"},
      {{"--to", "sqlite:out.db", "--replace", "--index", "NONE"},
       1,
       "dbtk: NONE: cannot be opened: NONE.NDX does not exist (error 120)\n"},
      {{"--to", "mysql:x"},
       2,
       "dbtk: --to: \"mysql:x\" is no target (sqlite:FILE, sql:FILE, sql:-, postgresql://... or postgres:WORDS)\n"},
      {{"--to", "sqlite:out.db", "--table", "a\nb"}, 2, "dbtk: --table: \"a\nb\" is not a valid name\n"},
      {{"--to", "sqlite:out.db", "--schema", "s"}, 2, "dbtk: --schema: SQLite has no schemas\n"},
      {{"--to", "sqlite:junk.db"}, 1, "dbtk: junk.db: file is not a database\n"},
      {{"--to", "sqlite:no/such/dir.db"}, 1, "dbtk: no/such/dir.db: cannot be created: No such file or directory\n"},
      {{"--to", "sql:no/such/dir.sql"}, 1, "dbtk: no/such/dir.sql: cannot be created: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = dbtk(args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    // Only the start of the message is compared, so more text may follow it.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(read_file("out.db"), before);
    EXPECT_EQ(read_file("junk.db"), "no database");
  }
  // A missing memo file is refused, naming it; a damaged one too.
  std::filesystem::rename("T.DBT", "X.DBT");
  RunResult r = dbtk({"export", "T", "--to", "sqlite:new.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBT: cannot be opened: No such file or directory (--no-memos exports the memo fields as NULL)\n");
  // 1024 bytes hold blocks 0 and 1 only, so block 2, which record 2 names, starts just past the
  // end.
  write_file("T.DBT", read_file("X.DBT").substr(0, 1024));
  r = dbtk({"export", "T", "--to", "sqlite:new.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBF: memo block 2 lies past the end of T.DBT or cannot be read (record 2; --no-memos "
            "exports the memo fields as NULL)\n");
  // A table cut short in its last record: its header counts one more than it holds.
  const std::string whole = read_file("T.DBF");
  // The header still counts 6 records, but the last one now lacks 10 bytes. --no-memos is needed
  // because T.DBT is still the shortened one, whose own error is not wanted here.
  write_file("T.DBF", whole.substr(0, whole.size() - 10));
  r = dbtk({"export", "T", "--to", "sqlite:new.db", "--no-memos"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: T.DBF: is cut short: its header counts 6 records, the file holds 5\n");
  write_file("T.DBF", whole);
  // Neither new.db nor a temporary file is left by the failed exports; X.DBT is the memo file
  // renamed above.
  EXPECT_EQ(TempDir::files_in("."), (std::vector<std::string>{"T.DBF", "T.DBT", "X.DBT", "junk.db", "out.db"}));

  // Interrupted while it writes a new database: no file is left.
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_table.py 400000 BIG.DBF").status, 0);
  // If the exec fails, the child must not return into the test runner, so it ends with _exit. Its
  // 127 then fails the check for status 1 below.
  const pid_t child = fork();
  if (child == 0) {
    execl(bin("dbtk").c_str(), "dbtk", "export", "BIG", "--to", "sqlite:big.db", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits until the export's temporary file, named big.db.dbtk- and a suffix, appears, so that the
  // signal arrives during the writing. 2000 tries with 5 ms of sleep bound the wait.
  for (int i = 0; i < 2000 && shell("ls | grep -q 'big.db.dbtk-'").status != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  // The process must have exited by itself with 1; one killed by the signal would not satisfy
  // WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

  // A disk that fills up (a file size limit, writes past it failing): exit 1, nothing
  // is left.
  for (const std::string to : {"sqlite:full.db", "sql:full.sql"}) {
    // Going past the limit normally kills a process with SIGXFSZ. An ignored signal stays ignored
    // across exec, so dbtk sees its write fail instead, much as on a full disk.
    const RunResult full = shell("ulimit -f 400; trap '' XFSZ; " + bin("dbtk") + " export BIG --to " + to);
    EXPECT_EQ(full.status, 1) << to;
    EXPECT_NE(
        full.err.find(to == "sql:full.sql" ? "dbtk: full.sql: cannot be written: File too large" : "dbtk: full.db: "),
        std::string::npos)
        << full.err;
  }
  // Only BIG.DBF has been added since the last listing: no big.db, full.db, full.sql or temporary
  // file remains.
  EXPECT_EQ(TempDir::files_in("."),
            (std::vector<std::string>{"BIG.DBF", "T.DBF", "T.DBT", "X.DBT", "junk.db", "out.db"}));
}

TEST(DbtkExport, ScriptForPsql) {
  TempDir dir;
  write_cp866_table();
  const RunResult r = dbtk({"export", "D", "--to", "sql:-", "--encoding", "cp866", "--schema", "s", "--replace"});
  EXPECT_EQ(r.status, 0);
  // In COPY's text form a tab separates the columns, \N is NULL and \. ends the data, so a
  // backslash in a value is doubled and a tab written as \t: x\y, tab, z" becomes x\\y\tz". Drop,
  // create and load share one transaction, and ON_ERROR_STOP ends psql at the first error.
  EXPECT_EQ(r.out,
            "\\set ON_ERROR_STOP on\nSET client_encoding = 'UTF8';\nBEGIN;\nDROP TABLE IF EXISTS \"s\".\"d\";\n"
            "CREATE TABLE \"s\".\"d\" (\n  \"name\" varchar(10),\n  \"count\" integer,\n  \"rate\" double precision,\n"
            "  \"day\" date,\n  \"select\" boolean\n);\n"
            "COPY \"s\".\"d\" (\"name\", \"count\", \"rate\", \"day\", \"select\") FROM stdin;\n"
            "\xd0\x96\xd0\xbe\xd1\x80\xd0\xb0\t12\t1.25\t2024-02-29\tt\n"
            "\xd0\x9c\xd0\xb8\xd1\x80\t\\N\t\\N\t\\N\t\\N\n"
            "x\\\\y\\tz\"\t\\N\t-0.5\t\\N\tf\n\\.\nCOMMIT;\n");
  // The script takes up standard output, so the summary line goes to standard error here.
  EXPECT_EQ(r.err,
            "dbtk: D.DBF: 3 values that do not read as their type exported as NULL (records 2, 3)\n"
            "D.DBF: 3 records exported to standard output table \"d\": 3 NULL from bad values, 0 indexes made, 0 "
            "skipped\n");
}

TEST(DbtkExport, ColumnTypesByFieldTypeAndSize) {
  TempDir dir;
  // The limits lie where the digits stop fitting. 9 digits fit a 32-bit integer, but 10 may exceed
  // 2147483647; 18 fit a 64-bit one, but 19 may exceed 9223372036854775807 and need numeric. N 3 3
  // comes out as numeric(4,3), one digit more than its width. No records are needed, since only
  // the types are looked at.
  write_file("W.DBF", ixtest::table_bytes({{"C1", 'C', 3, 0},
                                           {"N9", 'N', 9, 0},
                                           {"N10", 'N', 10, 0},
                                           {"N18", 'N', 18, 0},
                                           {"N19", 'N', 19, 0},
                                           {"N52", 'N', 5, 2},
                                           {"N33", 'N', 3, 3},
                                           {"F1", 'F', 12, 4},
                                           {"D1", 'D', 8, 0},
                                           {"L1", 'L', 1, 0},
                                           {"I1", 'I', 4, 0},
                                           {"Y1", 'Y', 8, 4},
                                           {"T1", 'T', 8, 0},
                                           {"B1", 'B', 8, 0},
                                           {"G1", 'G', 10, 0},
                                           {"P1", 'P', 10, 0}},
                                          {}));
  const RunResult r = dbtk({"export", "W", "--to", "sql:-", "--deleted", "column"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string create = r.out.substr(r.out.find("CREATE TABLE"));
  // The first ");" with a newline is the end of the statement, because a column type's closing
  // parenthesis is followed by a comma. The 3 keeps those characters in the text.
  EXPECT_EQ(create.substr(0, create.find(");\n") + 3),
            "CREATE TABLE \"w\" (\n  \"_deleted\" boolean,\n  \"c1\" varchar(3),\n  \"n9\" integer,\n"
            "  \"n10\" bigint,\n  \"n18\" bigint,\n  \"n19\" numeric(19),\n  \"n52\" numeric(5,2),\n"
            "  \"n33\" numeric(4,3),\n  \"f1\" double precision,\n  \"d1\" date,\n  \"l1\" boolean,\n"
            "  \"i1\" integer,\n  \"y1\" numeric(19,4),\n  \"t1\" timestamp,\n  \"b1\" double precision,\n"
            "  \"g1\" bytea,\n  \"p1\" bytea\n);\n");
}

// ---------------------------------------------------------------------------
// A PostgreSQL cluster of its own in a temporary directory, on a Unix socket there
// (no TCP port), run as an unprivileged user when the tests run as root.
class Postgres : public ::testing::Test {
 protected:
  // An empty dir_ means that there is no running cluster: SetUp then skips each test, and the
  // teardown does nothing.
  static std::string bin_dir_, dir_, as_;

  static void SetUpTestSuite() {
    // sort -V orders by version number, so the last line is the newest server installed.
    bin_dir_ = shell("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1").out;
    while (!bin_dir_.empty() && bin_dir_.back() == '\n') bin_dir_.pop_back();
    if (bin_dir_.empty() || !file_exists(bin_dir_ + "/initdb")) return;
    char templ[] = "/tmp/dbtk-pg-XXXXXX";
    dir_ = mkdtemp(templ);
    // initdb and the server refuse to run as root. As nobody they need to own the directory, hence
    // the chown before initdb.
    as_ = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    if (geteuid() == 0) shell("chown nobody:nogroup " + dir_);
    // Trust authentication asks for no password, so the tests can pass an invented one and look
    // for it in the messages.
    const RunResult init = shell(as_ + bin_dir_ + "/initdb -D " + dir_ + "/data -A trust -U postgres --no-sync >" +
                                 dir_ + "/init.log 2>&1");
    if (init.status != 0 || !start()) dir_.clear();
  }
  static bool start() {
    // -w returns only once the server takes connections, so callers can connect at once. Turning
    // fsync off saves time on a cluster that is thrown away.
    return shell(as_ + bin_dir_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                 "/log -w -o \"-c listen_addresses='' -k " + dir_ + " -c fsync=off\" start >/dev/null")
               .status == 0;
  }
  // The fast mode cuts off connected clients and rolls back their transactions instead of waiting
  // for them to leave, which the test of a server stopped during an export relies on.
  static void stop() { shell(as_ + bin_dir_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1"); }
  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    stop();
    shell("rm -rf " + dir_);
  }
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "no PostgreSQL server binaries: install the Debian package postgresql";
  }
  static std::string target() { return "postgres:host=" + dir_ + " user=postgres dbname=postgres"; }
  static RunResult psql(const std::string& sql) {
    // The statement stands in double quotes for the shell, so it must not contain double quotes,
    // dollar signs or backquotes itself. -X leaves out the user's psqlrc, and -At prints bare
    // values.
    return shell("psql -X -q -At -h " + dir_ + " -U postgres -d postgres -c \"" + sql + "\"");
  }
  static std::vector<json> rows(const std::string& table) {
    // JSON writes a newline inside a value as an escape, so each row stays on one line even with a
    // memo of several lines. There is no ORDER BY: a newly loaded table is expected back in the
    // order it was loaded.
    const RunResult r = psql("SELECT row_to_json(x) FROM " + table + " x");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out;
    size_t at = 0;
    while (at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      out.push_back(json::parse(r.out.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }
};
std::string Postgres::bin_dir_, Postgres::dir_, Postgres::as_;

TEST_F(Postgres, HoldsEveryValueAndTheIndexes) {
  TempDir dir;
  write_sound_typed_table();
  write_indexes();
  RunResult r = dbtk({"export", "T", "--to", target() + " password=sesame", "--index", "NAMES", "--index", "born",
                      "--index", "AMOUNT", "--index", "ODD"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The password is accepted in the target but left out where the report repeats it.
  EXPECT_EQ(r.out.find("sesame"), std::string::npos);
  EXPECT_EQ(r.out,
            "T.DBF: 5 records exported to host=" + dir_ +
                " user=postgres dbname=postgres table \"t\": 2 NULL from bad values, 3 indexes made, 1 skipped\n");
  compare(listed({"t"}), rows("t"), "born");
  EXPECT_EQ(psql("SELECT indexdef FROM pg_indexes WHERE tablename = 't' ORDER BY 1").out,
            "CREATE INDEX t_amount ON public.t USING btree (amount)\n"
            "CREATE INDEX t_born ON public.t USING btree (born, substr((name)::text, 1, 3))\n"
            "CREATE INDEX t_names ON public.t USING btree (upper((name)::text))\n");
  // For so few rows the planner would prefer to read the whole table, so sequential scans are
  // discouraged to show that the index can serve the query.
  EXPECT_NE(psql("SET enable_seqscan = off; EXPLAIN SELECT * FROM t WHERE upper(name) = 'EVE'")
                .out.find("Index Scan using t_names"),
            std::string::npos);

  // The cp866 table through a URI with a password that is never shown; of the indexes
  // beside it those of its fields are made (T's NAMES fits it too); a unique index
  // whose keys are unique stays unique.
  write_cp866_table();
  // The three keys differ, so the index can stay unique in SQL, unlike AMOUNT's.
  ASSERT_EQ(dbtk({"index", "D", "DAYS", "DTOS(DAY)+NAME", "--unique"}).status, 0);
  ASSERT_EQ(psql("CREATE SCHEMA s").status, 0);
  r = dbtk({"export", "D", "--to", "postgresql://postgres:sesame@/postgres?host=" + dir_, "--encoding", "cp866",
            "--schema", "s", "--indexes"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Five index files lie in the directory: DAYS and NAMES fit D's fields, while BORN, AMOUNT and
  // ODD are skipped.
  EXPECT_EQ(r.out, "D.DBF: 3 records exported to postgresql://postgres@/postgres?host=" + dir_ +
                       " table \"d\": 3 NULL from bad values, 2 indexes made, 3 skipped\n");
  compare(listed({"d", "--encoding", "cp866"}), rows("s.d"), "day");
  EXPECT_EQ(psql("SELECT indexdef FROM pg_indexes WHERE tablename = 'd'").out,
            "CREATE UNIQUE INDEX d_days ON s.d USING btree (day, name)\n"
            "CREATE INDEX d_names ON s.d USING btree (upper((name)::text))\n");

  // The script, run by psql, gives the same table.
  ASSERT_EQ(dbtk({"export", "D", "--to", "sql:d.sql", "--encoding", "cp866", "--table", "d2"}).status, 0);
  ASSERT_EQ(shell("psql -X -q -h " + dir_ + " -U postgres -d postgres -f d.sql").status, 0);
  // EXCEPT treats NULLs as equal, so the rows with NULL values can match as well; 0 means that
  // every row of s.d is also in d2.
  EXPECT_EQ(psql("SELECT count(*) FROM (SELECT * FROM s.d EXCEPT SELECT * FROM d2) x").out, "0\n");
}

TEST_F(Postgres, FailuresLeaveNoTable) {
  TempDir dir;
  write_sound_typed_table();
  ASSERT_EQ(dbtk({"export", "T", "--to", target(), "--table", "kept"}).status, 0);
  ASSERT_EQ(psql("CREATE VIEW v AS SELECT * FROM kept").status, 0);
  // Replacing a table a view depends on fails in the transaction: the old one stays.
  RunResult r = dbtk({"export", "T", "--to", target(), "--table", "kept", "--replace", "--deleted", "keep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot drop table kept because other objects depend on it"), std::string::npos) << r.err;
  // The replacement would have held 6 rows, as it keeps the deleted record, so 5 shows that the
  // old table is still there.
  EXPECT_EQ(psql("SELECT count(*) FROM kept").out, "5\n");
  r = dbtk({"export", "T", "--to", target(), "--table", "kept"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: host=" + dir_ +
                       " user=postgres dbname=postgres: table \"kept\" already exists (--replace drops it)\n");
  // The quoted password contains a blank. Looking for "ses" below makes sure that no part of it is
  // left by a split at that blank.
  r = dbtk({"export", "T", "--to", "postgres:host=" + dir_ + "/none password='ses ame' user=postgres"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("dbtk: host=" + dir_ + "/none user=postgres: cannot be reached: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("ses"), std::string::npos);
  r = dbtk({"export", "T", "--to", "postgresql://postgres:sesame@/postgres?host=" + dir_ + "/none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("dbtk: postgresql://postgres@/postgres?host=" + dir_ + "/none: cannot be reached: ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.err.find("sesame"), std::string::npos);

  // Ctrl-C, and the server stopped, while the rows stream in: exit 1 and no table.
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_table.py 400000 BIG.DBF").status, 0);
  for (const bool server_stops : {false, true}) {
    const pid_t child = fork();
    if (child == 0) {
      execl(bin("dbtk").c_str(), "dbtk", "export", "BIG", "--to", target().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits until the server reports one running COPY, which means that rows are being sent. The
    // query does not count itself, because its own text starts with SELECT.
    for (int i = 0; i < 2000 && psql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY%'").out != "1\n";
         i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Held still meanwhile, so that it is surely mid-way.
    kill(child, SIGSTOP);
    if (server_stops)
      stop();
    else
      kill(child, SIGINT);
    kill(child, SIGCONT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << server_stops;
    if (server_stops) {
      // The server has to be up again for the check that follows.
      ASSERT_TRUE(start());
    }
    // to_regclass gives NULL for a name that does not exist instead of an error, so "t" means that
    // the unfinished load left no table.
    EXPECT_EQ(psql("SELECT to_regclass('big') IS NULL").out, "t\n");
  }
}

}  // namespace
