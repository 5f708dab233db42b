// dbtk export: the typed table (blanks, asterisks, damaged dates, a deleted record,
// memos) and a cp866 table into SQLite and into a throwaway PostgreSQL cluster, every
// value read back and compared with list --format jsonl; indexes translated and used
// by the planner, untranslatable ones skipped; failures leaving the target as it was;
// the tables of the newer dialects (by python3-dbf, and laid out here) with their
// binary types, null bits and binary memos.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "index_files.h"
#include "le_bytes.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;
using dbtk_read::shell;
using nlohmann::json;

// The typed table with its memo file grown to hold block 9, which record 5 names.
void write_sound_typed_table() {
  dbtk_read::write_typed_table();
  std::string memo = read_file("T.DBT");
  memo.resize(512 * 10, '\0');
  memo.replace(512 * 9, 7, "ninth\x1a\x1a");
  write_file("T.DBT", memo);
}

// D.DBF in cp866: a name, an integer count, a float rate, a date and a logical.
void write_cp866_table() {
  using ixtest::num;
  const std::vector<std::string> records = {
      std::string("\x86\xae\xe0\xa0      ") + num("12", 5) + num("1.25", 10) + "20240229" + "T",
      std::string("\x8c\xa8\xe0       ") + "*****" + num("", 10) + "        " + "?",
      std::string("x\\y\tz\"    ") + num("abc", 5) + num("-0.5", 10) + "20240230" + "N",
  };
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
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    rows.push_back(json::parse(r.out.substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

bool iso_date(const std::string& s) { return s.size() == 10 && s[4] == '-' && s[7] == '-'; }

// Every value of the database's rows (JSON objects by lower-case column) against the
// listing: numbers equal, texts equal, dates and logicals the same; a date or number
// the listing shows as damaged text is NULL.
void compare(const std::vector<json>& want, const std::vector<json>& got, const std::string& dates) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    for (const auto& [key, w] : want[i].items()) {
      if (key == "_deleted") continue;
      std::string column = key;
      for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(got[i].contains(column)) << column;
      const json& g = got[i][column];
      SCOPED_TRACE("record " + std::to_string(i + 1) + " " + column + ": " + w.dump() + " / " + g.dump());
      if (w.is_number()) {
        ASSERT_TRUE(g.is_number());
        EXPECT_NEAR(w.get<double>(), g.get<double>(), 1e-9);
      } else if (w.is_boolean()) {
        EXPECT_EQ(w.get<bool>(), g.is_boolean() ? g.get<bool>() : g.get<int>() != 0);
      } else if (w.is_null()) {
        EXPECT_TRUE(g.is_null());
      } else if (column != "name" && column != "note" && w.get<std::string>().size() == 1 &&
                 std::string("YyTtNnFf?").find(w.get<std::string>()[0]) != std::string::npos) {
        // A logical's other letters, which the listing gives as the string of their byte.
        const char c = w.get<std::string>()[0];
        if (c == '?')
          EXPECT_TRUE(g.is_null());
        else
          EXPECT_EQ(std::string("YyTt").find(c) != std::string::npos, g.is_boolean() ? g.get<bool>() : g.get<int>() != 0);
      } else if (dates.find(column) != std::string::npos && !iso_date(w.get<std::string>())) {
        EXPECT_TRUE(g.is_null());
      } else if (dates.find(column) == std::string::npos && column != "name" && column != "note") {
        EXPECT_TRUE(g.is_null());  // a number that does not parse
      } else {
        EXPECT_EQ(w, g);
      }
    }
  }
}

std::vector<json> sqlite_rows(const std::string& db, const std::string& table) {
  const RunResult r = shell("sqlite3 -json " + db + " 'SELECT * FROM \"" + table + "\" ORDER BY rowid'");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.empty() ? std::vector<json>{} : json::parse(r.out).get<std::vector<json>>();
}

void write_indexes() {
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "UPPER(NAME)"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "BORN", "DTOS(BORN)+SUBSTR(NAME,1,3)"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNT", "STR(AMOUNT,8,2)", "--unique"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "ODD", "DTOC(BORN)"}).status, 0);
}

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
  EXPECT_EQ(r.out,
            "T.DBF: 5 records exported to out.db table \"t\": 2 NULL from bad values, 3 indexes made, 1 skipped\n");
  compare(listed({"t"}), sqlite_rows("out.db", "t"), "born");
  EXPECT_EQ(
      shell("sqlite3 out.db .schema").out,
      "CREATE TABLE IF NOT EXISTS \"t\" (\"name\" varchar(10), \"amount\" numeric(8,2), \"born\" date, \"ok\" boolean, "
      "\"note\" text);\n"
      "CREATE INDEX \"t_amount\" ON \"t\" (\"amount\");\n"
      "CREATE INDEX \"t_born\" ON \"t\" (\"born\", substr(\"name\", 1, 3));\n"
      "CREATE INDEX \"t_names\" ON \"t\" (upper(\"name\"));\n");
  EXPECT_NE(shell("sqlite3 out.db \"EXPLAIN QUERY PLAN SELECT * FROM t WHERE upper(name) = 'EVE'\"")
                .out.find("USING INDEX t_names"),
            std::string::npos);

  // Kept deleted records with their mark, a condition, blanks kept; an existing
  // database gets a second table.
  r = dbtk({"export", "T", "--to", "sqlite:out.db", "--table", "select", "--deleted", "column", "--keep-blanks",
            "--for", "AMOUNT > 0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell("sqlite3 out.db 'SELECT _deleted, quote(name), amount FROM \"select\"'").out,
            "0|'Anna      '|12.5\n0|'Eve       '|7\n");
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
  EXPECT_EQ(shell("sqlite3 d.db 'SELECT name, typeof(count), typeof(rate) FROM d'").out,
            "\xd0\x96\xd0\xbe\xd1\x80\xd0\xb0|integer|real\n\xd0\x9c\xd0\xb8\xd1\x80|null|null\nx\\y\tz\"|null|real\n");
}

TEST(DbtkExport, FailuresLeaveTheTargetAsItWas) {
  TempDir dir;
  write_sound_typed_table();
  ASSERT_EQ(dbtk({"export", "T", "--to", "sqlite:out.db"}).status, 0);
  const std::string before = read_file("out.db");
  write_file("junk.db", "no database");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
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
  write_file("T.DBT", read_file("X.DBT").substr(0, 1024));
  r = dbtk({"export", "T", "--to", "sqlite:new.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBF: memo block 2 lies past the end of T.DBT or cannot be read (record 2; --no-memos "
            "exports the memo fields as NULL)\n");
  // A table cut short in its last record: its header counts one more than it holds.
  const std::string whole = read_file("T.DBF");
  write_file("T.DBF", whole.substr(0, whole.size() - 10));
  r = dbtk({"export", "T", "--to", "sqlite:new.db", "--no-memos"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: T.DBF: cut short: 6 records counted, 5 whole records and 29 bytes present; run 'dbtk recount "
            "T.DBF' first\n");
  write_file("T.DBF", whole);
  EXPECT_EQ(TempDir::files_in("."), (std::vector<std::string>{"T.DBF", "T.DBT", "X.DBT", "junk.db", "out.db"}));

  // Interrupted while it writes a new database: no file is left.
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_table.py 400000 BIG.DBF").status, 0);
  const pid_t child = fork();
  if (child == 0) {
    execl(bin("dbtk").c_str(), "dbtk", "export", "BIG", "--to", "sqlite:big.db", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 2000 && shell("ls | grep -q 'big.db.dbtk-'").status != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

  // A disk that fills up (a file size limit, writes past it failing): exit 1, nothing
  // is left.
  for (const std::string to : {"sqlite:full.db", "sql:full.sql"}) {
    const RunResult full = shell("ulimit -f 400; trap '' XFSZ; " + bin("dbtk") + " export BIG --to " + to);
    EXPECT_EQ(full.status, 1) << to;
    EXPECT_NE(
        full.err.find(to == "sql:full.sql" ? "dbtk: full.sql: cannot be written: File too large" : "dbtk: full.db: "),
        std::string::npos)
        << full.err;
  }
  EXPECT_EQ(TempDir::files_in("."),
            (std::vector<std::string>{"BIG.DBF", "T.DBF", "T.DBT", "X.DBT", "junk.db", "out.db"}));
}

TEST(DbtkExport, ScriptForPsql) {
  TempDir dir;
  write_cp866_table();
  const RunResult r = dbtk({"export", "D", "--to", "sql:-", "--encoding", "cp866", "--schema", "s", "--replace"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\\set ON_ERROR_STOP on\nSET client_encoding = 'UTF8';\nBEGIN;\nDROP TABLE IF EXISTS \"s\".\"d\";\n"
            "CREATE TABLE \"s\".\"d\" (\n  \"name\" varchar(10),\n  \"count\" integer,\n  \"rate\" double precision,\n"
            "  \"day\" date,\n  \"select\" boolean\n);\n"
            "COPY \"s\".\"d\" (\"name\", \"count\", \"rate\", \"day\", \"select\") FROM stdin;\n"
            "\xd0\x96\xd0\xbe\xd1\x80\xd0\xb0\t12\t1.25\t2024-02-29\tt\n"
            "\xd0\x9c\xd0\xb8\xd1\x80\t\\N\t\\N\t\\N\t\\N\n"
            "x\\\\y\\tz\"\t\\N\t-0.5\t\\N\tf\n\\.\nCOMMIT;\n");
  EXPECT_EQ(r.err,
            "dbtk: D.DBF: 3 values that do not read as their type exported as NULL (records 2, 3)\n"
            "D.DBF: 3 records exported to standard output table \"d\": 3 NULL from bad values, 0 indexes made, 0 "
            "skipped\n");
}

TEST(DbtkExport, ColumnTypesByFieldTypeAndSize) {
  TempDir dir;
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
  const RunResult r = dbtk({"export", "W", "--to", "sql:-", "--deleted", "column", "--no-memos"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string create = r.out.substr(r.out.find("CREATE TABLE"));
  EXPECT_EQ(create.substr(0, create.find(");\n") + 3),
            "CREATE TABLE \"w\" (\n  \"_deleted\" boolean,\n  \"c1\" varchar(3),\n  \"n9\" integer,\n"
            "  \"n10\" bigint,\n  \"n18\" bigint,\n  \"n19\" numeric(19),\n  \"n52\" numeric(5,2),\n"
            "  \"n33\" numeric(4,3),\n  \"f1\" double precision,\n  \"d1\" date,\n  \"l1\" boolean,\n"
            "  \"i1\" integer,\n  \"y1\" numeric(19,4),\n  \"t1\" timestamp,\n  \"b1\" bytea,\n"
            "  \"g1\" bytea,\n  \"p1\" bytea\n);\n");
}

// ---------------------------------------------------------------------------
// The newer dialects' tables: FP and VFP written by python3-dbf (with every type it
// writes, memos in an .FPT, nulls), DB4 laid out by the same script (a dBASE IV .DBT).
const std::string kPeers = std::string(SOURCE_DIR) + "/tests/dbtk/peers/dialects.py";
bool make_peer_tables() {
  const RunResult r = shell("timeout 60 /usr/bin/python3 " + kPeers + " make .");
  if (r.status == 77) return false;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return true;
}

// Binary and date-time columns of the peers' tables.
const std::vector<std::string> kBinaryColumns = {"pic", "bin"};
bool binary_column(const std::string& c) {
  return std::find(kBinaryColumns.begin(), kBinaryColumns.end(), c) != kBinaryColumns.end();
}

// The listing's columns, lower case, in order, with each binary one read as hex: the
// select list for SQLite or PostgreSQL.
std::string select_list(const json& record, bool postgres) {
  std::string list;
  for (const auto& [key, value] : record.items()) {
    if (key == "_deleted") continue;
    std::string c = key;
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string q = "\\\"" + c + "\\\"";
    list += (list.empty() ? "" : ", ") +
            (!binary_column(c) ? q
             : postgres        ? "encode(" + q + ", 'hex') AS " + q
                               : "CASE WHEN " + q + " IS NULL THEN NULL ELSE hex(" + q + ") END AS " + q);
  }
  return list;
}

// Every value of the database against list --format jsonl: numbers equal, texts equal,
// NULL where the listing has null, a date-time the same instant ("T" or a blank between
// date and time), a binary memo of the listed length ("8 bytes") in hex.
void compare_dialect(const std::vector<json>& want, const std::vector<json>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    for (const auto& [key, w] : want[i].items()) {
      if (key == "_deleted") continue;
      std::string column = key;
      for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(got[i].contains(column)) << column;
      const json& g = got[i][column];
      SCOPED_TRACE("record " + std::to_string(i + 1) + " " + column + ": " + w.dump() + " / " + g.dump());
      if (w.is_null()) {
        EXPECT_TRUE(g.is_null());
      } else if (w.is_number()) {
        ASSERT_TRUE(g.is_number());
        EXPECT_NEAR(w.get<double>(), g.get<double>(), 1e-9);
      } else if (w.is_boolean()) {
        EXPECT_EQ(w.get<bool>(), g.is_boolean() ? g.get<bool>() : g.get<int>() != 0);
      } else if (column == "ok" && w == "?") {
        EXPECT_TRUE(g.is_null());  // a logical's "?", which the listing gives as its byte
      } else if (binary_column(column)) {
        ASSERT_TRUE(g.is_string());
        EXPECT_EQ(std::to_string(g.get<std::string>().size() / 2) + " bytes", w.get<std::string>());
      } else if (column == "when") {
        // The same instant however many zeros end its fraction of a second.
        const auto instant = [](std::string t) {
          if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
          if (t.find('.') != std::string::npos) {
            while (t.back() == '0') t.pop_back();
            if (t.back() == '.') t.pop_back();
          }
          return t;
        };
        EXPECT_EQ(instant(g.get<std::string>()), instant(w.get<std::string>()));
      } else {
        EXPECT_EQ(w, g);
      }
    }
  }
}

std::vector<json> sqlite_select(const std::string& db, const std::string& sql) {
  const RunResult r = shell("sqlite3 -json " + db + " \"" + sql + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.empty() ? std::vector<json>{} : json::parse(r.out).get<std::vector<json>>();
}

// A Visual FoxPro table of variable-length fields: VC V(6) that may be null, QB Q(4),
// and _NullFlags (bit 0 VC is shorter, 1 VC is null, 2 QB is shorter; the length in
// the field's last byte).
std::string vfp_varying_table() {
  std::string s(32, '\0');
  s[0] = 0x30;
  lebytes::put32(s, 4, 3);
  lebytes::put16(s, 8, 32 + 32 * 3 + 1 + 263);
  lebytes::put16(s, 10, 1 + 6 + 4 + 1);
  const struct {
    const char* name;
    char type;
    uint8_t length, flags, offset;
  } fields[] = {{"VC", 'V', 6, 0x02, 1}, {"QB", 'Q', 4, 0, 7}, {"_NullFlags", '0', 1, 0x05, 11}};
  for (const auto& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[12] = static_cast<char>(f.offset);
    d[16] = static_cast<char>(f.length);
    d[18] = static_cast<char>(f.flags);
    s += d;
  }
  s += '\r';
  s += std::string(263, '\0');
  s += std::string(" abc\0\0\x03", 7) + "\x01\x02\x03\x04" + "\x01";
  s += std::string(" \0\0\0\0\0\0", 7) + std::string("\xAB\xCD\0\x02", 4) + "\x06";
  s += std::string(" abcdef", 7) + "\x01\x02\x03\x04" + std::string(1, '\0');
  return s + "\x1a";
}

// A dBASE IV table whose B field is a binary memo in its .DBT (512-byte blocks, a block
// FF FF 08 00 and its length counting those 8), beside a blank one.
void write_dbase4_binary_memo() {
  std::string s(32, '\0');
  s[0] = static_cast<char>(0x8B);
  lebytes::put32(s, 4, 2);
  lebytes::put16(s, 8, 32 + 32 * 2 + 1);
  lebytes::put16(s, 10, 1 + 4 + 10);
  for (const auto& [name, type, length] : {std::tuple{"NAME", 'C', 4}, std::tuple{"BLOB", 'B', 10}}) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(name), name);
    d[11] = type;
    d[16] = static_cast<char>(length);
    s += d;
  }
  s += "\r Anna         1 Ben           \x1a";
  write_file("B4.DBF", s);
  std::string memo(512, '\0');
  lebytes::put32(memo, 0, 2);
  lebytes::put16(memo, 20, 512);
  memo += std::string("\xff\xff\x08\x00\x0b\0\0\0\x00\x01\x02", 11);
  memo.resize(1024, '\0');
  write_file("B4.DBT", memo);
}

TEST(DbtkExport, DialectTablesIntoSqlite) {
  TempDir dir;
  // Laid out here: variable-length fields and a dBASE IV binary memo.
  write_file("VQ.DBF", vfp_varying_table());
  ASSERT_EQ(dbtk({"export", "VQ", "--to", "sqlite:vq.db"}).status, 0);
  EXPECT_EQ(shell("sqlite3 vq.db .schema").out,
            "CREATE TABLE IF NOT EXISTS \"vq\" (\"vc\" varchar(6), \"qb\" blob);\n");
  EXPECT_EQ(shell("sqlite3 vq.db 'SELECT quote(vc), quote(qb) FROM vq'").out,
            "'abc'|X'01020304'\nNULL|X'ABCD'\n'abcdef'|X'01020304'\n");
  write_dbase4_binary_memo();
  ASSERT_EQ(dbtk({"export", "B4", "--to", "sqlite:b4.db"}).status, 0);
  EXPECT_EQ(shell("sqlite3 b4.db 'SELECT name, typeof(blob), quote(blob) FROM b4'").out,
            "Anna|blob|X'000102'\nBen|null|NULL\n");
  RunResult r = dbtk({"export", "B4", "--to", "sqlite:b4n.db", "--no-memos"});
  EXPECT_EQ(r.err, "dbtk: B4.DBF: memo fields exported as NULL (--no-memos)\n");
  EXPECT_EQ(shell("sqlite3 b4n.db 'SELECT count(blob) FROM b4'").out, "0\n");
  // A binary memo past the end of its memo file is refused as a text memo is.
  write_file("B4.DBT", read_file("B4.DBT").substr(0, 512));
  r = dbtk({"export", "B4", "--to", "sqlite:b4x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dbtk: B4.DBF: memo block 1 lies past the end of B4.DBT or cannot be read (record 1; --no-memos exports "
            "the memo fields as NULL)\n");
  EXPECT_FALSE(file_exists("b4x.db"));
  // The benchmark's Visual FoxPro table: nulls, blank date-times and milliseconds.
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_vfp_table.py 40 GEN.DBF").status, 0);
  ASSERT_EQ(dbtk({"export", "GEN", "--to", "sqlite:gen.db"}).status, 0);
  std::vector<json> want = listed({"gen"});
  compare_dialect(want, sqlite_select("gen.db", "SELECT " + select_list(want.front(), false) + " FROM gen"));
  EXPECT_EQ(shell("sqlite3 gen.db 'SELECT quote(name), \"when\", amount FROM gen WHERE rowid IN (2, 4, 6, 14)'").out,
            "'Name 1'|2000-01-02 00:00:07.919|-1999.75\n"
            "NULL|2000-01-04 00:00:23.757|-1999.25\n"
            "'Name 5'|2000-01-06 00:00:39.595|\n"
            "'Name 13'||-1996.75\n");

  if (!make_peer_tables()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  for (const std::string table : {"fp", "vfp", "db4", "db4k"}) {
    SCOPED_TRACE(table);
    r = dbtk({"export", table, "--to", "sqlite:" + table + ".db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    want = listed({table});
    compare_dialect(want, sqlite_select(table + ".db", "SELECT " + select_list(want.front(), false) + " FROM " + table +
                                                           " ORDER BY rowid"));
  }
  EXPECT_EQ(shell("sqlite3 vfp.db .schema").out,
            "CREATE TABLE IF NOT EXISTS \"vfp\" (\"name\" varchar(10), \"amt\" numeric(8,2), \"rate\" double "
            "precision, \"born\" date, \"ok\" boolean, \"note\" text, \"price\" numeric(19,4), \"when\" timestamp, "
            "\"cnt\" integer, \"dbl\" double precision, \"pic\" blob, \"bin\" blob);\n");
  EXPECT_EQ(shell("sqlite3 vfp.db 'SELECT quote(name), quote(price), \"when\", cnt, dbl, quote(pic), quote(bin) "
                  "FROM vfp WHERE rowid >= 4'")
                .out,
            "'Carl'|0||0|0.0|X'000162696E617279'|X'504943'\n"
            "NULL|NULL||||NULL|NULL\n"
            "'Dora'|-12.3456|2020-05-06 07:08:09|-42|3.25|NULL|NULL\n");
  // An index ixbuild made on the Visual FoxPro table translates and serves a query.
  ASSERT_EQ(run_program({bin("ixbuild"), "vfp", "names", "UPPER(NAME)"}).status, 0);
  r = dbtk({"export", "vfp", "--to", "sqlite:vfp.db", "--replace", "--index", "names"});
  EXPECT_EQ(r.out,
            "VFP.DBF: 6 records exported to vfp.db table \"vfp\": 0 NULL from bad values, 1 index made, 0 skipped\n");
  EXPECT_NE(shell("sqlite3 vfp.db \"EXPLAIN QUERY PLAN SELECT * FROM vfp WHERE upper(name) = 'DORA'\"")
                .out.find("USING INDEX vfp_names"),
            std::string::npos);
  EXPECT_EQ(shell("sqlite3 vfp.db \"SELECT cnt FROM vfp WHERE upper(name) = 'DORA'\"").out, "-42\n");
}

// Started in a process of its own with standard output and error into files.
pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// The export reads one state of the table under shared locks: held still mid-way, it
// lets another reader through, and a writer waits for it; what it exports is the table
// as it was before the writer's change.
TEST(DbtkExport, ReadsOneStateUnderSharedLocks) {
  TempDir dir;
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_table.py 400000 BIG.DBF").status, 0);
  const pid_t exporter = spawn({bin("dbtk"), "export", "BIG", "--to", "sqlite:big.db"}, "export.txt");
  for (int i = 0; i < 2000 && shell("ls | grep -q 'big.db.dbtk-'").status != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(exporter, SIGSTOP);
  const RunResult reader = shell("timeout 20 " + bin("dbtk") + " list BIG --format csv --fields NAME | wc -l");
  EXPECT_EQ(reader.status, 0);
  EXPECT_EQ(reader.out, "400001\n");
  // The last record deleted: a writer that did not wait would have it left out.
  const pid_t writer = spawn({bin("dbtk"), "delete", "BIG", "400000"}, "delete.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer did not wait";
  kill(exporter, SIGCONT);
  ASSERT_EQ(waitpid(exporter, &status, 0), exporter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file("export.txt");
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file("delete.txt");
  EXPECT_EQ(read_file("export.txt"),
            "BIG.DBF: 400000 records exported to big.db table \"big\": 0 NULL from bad values, 0 indexes made, 0 "
            "skipped\n");
  EXPECT_EQ(shell("sqlite3 big.db 'SELECT count(*) FROM big'").out, "400000\n");
  EXPECT_EQ(dbtk({"export", "BIG", "--to", "sqlite:after.db"}).out.substr(0, 35),
            "BIG.DBF: 399999 records exported to");
}

// ---------------------------------------------------------------------------
// A PostgreSQL cluster of its own in a temporary directory, on a Unix socket there
// (no TCP port), run as an unprivileged user when the tests run as root.
class Postgres : public ::testing::Test {
 protected:
  static std::string bin_dir_, dir_, as_;

  static void SetUpTestSuite() {
    bin_dir_ = shell("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1").out;
    while (!bin_dir_.empty() && bin_dir_.back() == '\n') bin_dir_.pop_back();
    if (bin_dir_.empty() || !file_exists(bin_dir_ + "/initdb")) return;
    char templ[] = "/tmp/dbtk-pg-XXXXXX";
    dir_ = mkdtemp(templ);
    as_ = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    if (geteuid() == 0) shell("chown nobody:nogroup " + dir_);
    const RunResult init = shell(as_ + bin_dir_ + "/initdb -D " + dir_ + "/data -A trust -U postgres --no-sync >" +
                                 dir_ + "/init.log 2>&1");
    if (init.status != 0 || !start()) dir_.clear();
  }
  static bool start() {
    return shell(as_ + bin_dir_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                 "/log -w -o \"-c listen_addresses='' -k " + dir_ + " -c fsync=off\" start >/dev/null")
               .status == 0;
  }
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
    return shell("psql -X -q -At -h " + dir_ + " -U postgres -d postgres -c \"" + sql + "\"");
  }
  static std::vector<json> rows(const std::string& table) {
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
  EXPECT_EQ(r.out.find("sesame"), std::string::npos);
  EXPECT_EQ(r.out,
            "T.DBF: 5 records exported to host=" + dir_ +
                " user=postgres dbname=postgres table \"t\": 2 NULL from bad values, 3 indexes made, 1 skipped\n");
  compare(listed({"t"}), rows("t"), "born");
  EXPECT_EQ(psql("SELECT indexdef FROM pg_indexes WHERE tablename = 't' ORDER BY 1").out,
            "CREATE INDEX t_amount ON public.t USING btree (amount)\n"
            "CREATE INDEX t_born ON public.t USING btree (born, substr((name)::text, 1, 3))\n"
            "CREATE INDEX t_names ON public.t USING btree (upper((name)::text))\n");
  EXPECT_NE(psql("SET enable_seqscan = off; EXPLAIN SELECT * FROM t WHERE upper(name) = 'EVE'")
                .out.find("Index Scan using t_names"),
            std::string::npos);

  // The cp866 table through a URI with a password that is never shown; of the indexes
  // beside it those of its fields are made (T's NAMES fits it too); a unique index
  // whose keys are unique stays unique.
  write_cp866_table();
  ASSERT_EQ(dbtk({"index", "D", "DAYS", "DTOS(DAY)+NAME", "--unique"}).status, 0);
  ASSERT_EQ(psql("CREATE SCHEMA s").status, 0);
  r = dbtk({"export", "D", "--to", "postgresql://postgres:sesame@/postgres?host=" + dir_, "--encoding", "cp866",
            "--schema", "s", "--indexes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "D.DBF: 3 records exported to postgresql://postgres@/postgres?host=" + dir_ +
                       " table \"d\": 3 NULL from bad values, 2 indexes made, 3 skipped\n");
  compare(listed({"d", "--encoding", "cp866"}), rows("s.d"), "day");
  EXPECT_EQ(psql("SELECT indexdef FROM pg_indexes WHERE tablename = 'd'").out,
            "CREATE UNIQUE INDEX d_days ON s.d USING btree (day, name)\n"
            "CREATE INDEX d_names ON s.d USING btree (upper((name)::text))\n");

  // The script, run by psql, gives the same table.
  ASSERT_EQ(dbtk({"export", "D", "--to", "sql:d.sql", "--encoding", "cp866", "--table", "d2"}).status, 0);
  ASSERT_EQ(shell("psql -X -q -h " + dir_ + " -U postgres -d postgres -f d.sql").status, 0);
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
  EXPECT_EQ(psql("SELECT count(*) FROM kept").out, "5\n");
  r = dbtk({"export", "T", "--to", target(), "--table", "kept"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbtk: host=" + dir_ +
                       " user=postgres dbname=postgres: table \"kept\" already exists (--replace drops it)\n");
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
      ASSERT_TRUE(start());
    }
    EXPECT_EQ(psql("SELECT to_regclass('big') IS NULL").out, "t\n");
  }
}

TEST_F(Postgres, DialectTables) {
  TempDir dir;
  write_file("VQ.DBF", vfp_varying_table());
  write_dbase4_binary_memo();
  ASSERT_EQ(dbtk({"export", "VQ", "--to", target()}).status, 0);
  ASSERT_EQ(dbtk({"export", "B4", "--to", target()}).status, 0);
  EXPECT_EQ(psql("SELECT coalesce(vc, '-'), encode(qb, 'hex'), pg_typeof(vc) FROM vq").out,
            "abc|01020304|character varying\n-|abcd|character varying\nabcdef|01020304|character varying\n");
  EXPECT_EQ(psql("SELECT name, coalesce(encode(blob, 'hex'), '-'), pg_typeof(blob) FROM b4").out,
            "Anna|000102|bytea\nBen|-|bytea\n");
  ASSERT_EQ(shell("python3 " SOURCE_DIR "/bench/gen_vfp_table.py 40 GEN.DBF").status, 0);
  ASSERT_EQ(dbtk({"export", "GEN", "--to", target()}).status, 0);
  const std::vector<json> generated = listed({"gen"});
  compare_dialect(generated, rows("gen"));
  if (!make_peer_tables()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  for (const std::string table : {"fp", "vfp", "db4", "db4k"}) {
    SCOPED_TRACE(table);
    const RunResult r = dbtk({"export", table, "--to", target()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<json> want = listed({table});
    compare_dialect(want, rows("(SELECT " + select_list(want.front(), true) + " FROM " + table + ")"));
  }
  EXPECT_EQ(psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'vfp'::regclass AND "
                 "attnum > 0 ORDER BY attnum")
                .out,
            "character varying(10)\nnumeric(8,2)\ndouble precision\ndate\nboolean\ntext\nnumeric(19,4)\n"
            "timestamp without time zone\ninteger\ndouble precision\nbytea\nbytea\n");
  EXPECT_EQ(psql("SELECT name, price, \\\"when\\\", cnt, dbl, encode(pic, 'hex') FROM vfp WHERE name IN ('Carl', "
                 "'Dora') ORDER BY name")
                .out,
            "Carl|0.0000||0|0|000162696e617279\nDora|-12.3456|2020-05-06 07:08:09|-42|3.25|\n");
  // The script, run by psql, gives the same table.
  ASSERT_EQ(dbtk({"export", "vfp", "--to", "sql:vfp.sql", "--table", "vfps"}).status, 0);
  ASSERT_EQ(shell("psql -X -q -h " + dir_ + " -U postgres -d postgres -f vfp.sql").status, 0);
  EXPECT_EQ(psql("SELECT count(*) FROM (SELECT * FROM vfp EXCEPT SELECT * FROM vfps) x").out, "0\n");
  EXPECT_EQ(psql("SELECT count(*) FROM vfps").out, "6\n");
  ASSERT_EQ(run_program({bin("ixbuild"), "vfp", "names", "UPPER(NAME)"}).status, 0);
  ASSERT_EQ(dbtk({"export", "vfp", "--to", target(), "--table", "vfp2", "--index", "names"}).status, 0);
  EXPECT_NE(psql("SET enable_seqscan = off; EXPLAIN SELECT * FROM vfp2 WHERE upper(name) = 'DORA'")
                .out.find("Index Scan using vfp2_names"),
            std::string::npos);
}

}  // namespace
