// What every writing command leaves besides its change: one line on standard error
// saying what it did (none with --quiet), and today's date of last update in the
// table's header; and delete, undelete and update choosing their records with --for.
#include <gtest/gtest.h>

#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

// T (NAME C 6, CITY C 6) with six records, indexes NAMES (unique) and CITIES, and an
// old date of last update.
void make_six() {
  dbtk_write::make_table("T", {"NAME C 6", "CITY C 6"});
  // The indexes are made while the table is still empty; the append below names both, which gives
  // them their six entries each.
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME", "--unique", "--quiet"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "CITIES", "CITY", "--quiet"}).status, 0);
  write_file("in.csv", csv("NAME,CITY", {"ann,Wien", "bob,Graz", "cy,Wien", "di,Linz", "ed,Wien", "flo,Graz"}));
  ASSERT_EQ(dbtk({"append", "T", "--csv", "in.csv", "--index", "NAMES", "--index", "CITIES", "--quiet"}).status, 0);
  // This must come last: the append above stamps today's date, and with that in place a later
  // stamp could not be told from none.
  write_file("T.DBF", dbtk_write::dated_long_ago(read_file("T.DBF")));
}

// Byte 0 of a DBF header is the version; the next three bytes hold the date of last update,
// compared here as raw bytes.
std::string date_of(const std::string& table) { return read_file(table).substr(1, 3); }

TEST(DbtkWriters, EachSaysWhatItDidAndStampsTheDate) {
  struct Case {
    std::vector<std::string> args;
    // The whole of standard error expected without --quiet, newline included.
    std::string err;
    bool stamps;  // the table's date becomes today's
  };
  const std::string ix = "--index";
  // The counts follow from make_six. Deleting 1, 3, 5 and 3 again counts 3, as a repeated number
  // counts once. Undeleting record 1, which carries no mark, still counts 1, so the figure is of
  // records chosen, not of marks changed. pack finds nothing deleted and keeps all 6. index and
  // reindex write the .NDX files and leave the table's date alone.
  const std::vector<Case> cases = {
      {{"append", "T", "--csv", "more.csv", ix, "NAMES", ix, "CITIES"},
       "dbtk: T.DBF: appended 2 records; kept 2 indexes\n", true},
      {{"append", "T", "--csv", "more.csv"}, "dbtk: T.DBF: appended 2 records\n", true},
      {{"update", "T", "2", "CITY=Wels", ix, "CITIES"}, "dbtk: T.DBF: updated 1 record; kept 1 index\n", true},
      {{"delete", "T", "1", "3", "5", "3"}, "dbtk: T.DBF: deleted 3 records\n", true},
      {{"undelete", "T", "1"}, "dbtk: T.DBF: undeleted 1 record\n", true},
      {{"pack", "T"}, "dbtk: T.DBF: packed: 6 records kept, 0 removed\n", true},
      {{"index", "T", "NEW", "NAME"}, "dbtk: NEW.NDX: indexed 6 keys\n", false},
      {{"reindex", "T", "NAMES", "CITIES"}, "dbtk: NAMES.NDX: reindexed 6 keys\ndbtk: CITIES.NDX: reindexed 6 keys\n",
       false},
  };
  for (const Case& c : cases)
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(c.args[0] + (quiet ? " --quiet" : ""));
      // Each round builds its table anew, as the expected counts hold just for the six records of
      // make_six.
      TempDir dir;
      make_six();
      write_file("more.csv", csv("NAME,CITY", {"gus,Enns", "hal,Wien"}));
      // Read after make_six, so this is the old date, which index and reindex must leave in place.
      const std::string before = date_of("T.DBF");
      std::vector<std::string> args = c.args;
      if (quiet) args.push_back("--quiet");
      RunResult r = dbtk(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      // --quiet silences the message but not the stamp: the date check that follows is the same
      // for both rounds.
      EXPECT_EQ(r.err, quiet ? "" : c.err);
      EXPECT_EQ(date_of("T.DBF"), c.stamps ? dbtk_write::today_bytes() : before);
      // Indexes not named by an append go stale.
      if (c.args[0] != "append" || c.args.size() > 4) {
        // An append without --index has exactly 4 arguments, and it is skipped here. The size is
        // taken from c.args, not args, because an added --quiet would make it 5. The update names
        // CITIES alone and still passes for both indexes, since it leaves NAME, the key of NAMES,
        // as it was.
        EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "CITIES"}));
      }
    }
}

// Counts of many records take thousands separators.
TEST(DbtkWriters, LargeCountsAreGroupedByThousands) {
  TempDir dir;
  dbtk_write::make_table("T", {"N N 6 0"});
  std::vector<std::string> rows;
  // The values run from 0 to 1233, so N >= 10 leaves out ten records and chooses 1234 - 10 = 1224.
  // The three commands work on the same table in turn: pack removes what delete marked.
  for (int i = 0; i < 1234; i++) rows.push_back(std::to_string(i));
  write_file("in.csv", csv("N", rows));
  EXPECT_EQ(dbtk({"append", "T", "--csv", "in.csv"}).err, "dbtk: T.DBF: appended 1,234 records\n");
  EXPECT_EQ(dbtk({"delete", "T", "--for", "N >= 10"}).err, "dbtk: T.DBF: deleted 1,224 records\n");
  EXPECT_EQ(dbtk({"pack", "T"}).err, "dbtk: T.DBF: packed: 10 records kept, 1,224 removed\n");
}

TEST(DbtkFor, ChoosesTheRecordsOfDeleteUndeleteAndUpdate) {
  TempDir dir;
  make_six();
  const std::string ix = "--index";
  RunResult r = dbtk({"delete", "T", "--for", "CITY = \"Wien\"", ix, "NAMES", ix, "CITIES"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "dbtk: T.DBF: deleted 3 records\n");
  // Each string is one record as stored: the deletion mark, then NAME and CITY, each padded to 6.
  // Records 1, 3 and 5 are the ones in Wien.
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")),
            std::vector<std::string>(
                {"*ann   Wien  ", " bob   Graz  ", "*cy    Wien  ", " di    Linz  ", "*ed    Wien  ", " flo   Graz  "}));
  r = dbtk({"undelete", "T", "--for", "DELETED() .AND. NAME > \"b\""});
  // ann, cy and ed are marked, but "ann" sorts before "b", so cy and ed alone come back. bob, di
  // and flo pass the name test but were not deleted.
  EXPECT_EQ(r.err, "dbtk: T.DBF: undeleted 2 records\n");
  // Every chosen record gets the new values, the indexes following; a record whose
  // new key a unique index holds already is said.
  r = dbtk({"update", "T", "--for", "CITY = \"Graz\" .OR. NAME = \"di\"", "--set", "CITY=Enns", "NAME=x", ix, "NAMES",
            ix, "CITIES"});
  // Losing an entry in a unique index is a notice, not a failure. bob, di and flo (records 2, 4
  // and 6) all become x: record 2 takes the key, and 4 and 6 find it there.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dbtk: NAMES.NDX: record 4 has no entry in this unique index now: its new key was already there (the "
            "index keeps the first record of each key)\n"
            "dbtk: NAMES.NDX: record 6 has no entry in this unique index now: its new key was already there (the "
            "index keeps the first record of each key)\n"
            "dbtk: T.DBF: updated 3 records; kept 2 indexes\n");
  // ann keeps the mark from the first delete, as the undelete passed it over and the update did
  // not choose it.
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")),
            std::vector<std::string>(
                {"*ann   Wien  ", " x     Enns  ", " cy    Wien  ", " x     Enns  ", " ed    Wien  ", " x     Enns  "}));
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "CITIES"}));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "CITIES", "CITY"));
  EXPECT_EQ(date_of("T.DBF"), dbtk_write::today_bytes());
  // None chosen: nothing changes, and it is said (the assignments as arguments).
  const std::string before = read_file("T.DBF");
  r = dbtk({"update", "T", "--for", "CITY = \"Rom\"", "CITY=Bari", "NAME=y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "dbtk: T.DBF: updated 0 records\n");
  // Just the records are compared, so this check says nothing about the header.
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")), dbtk_write::records_of(before));
}

// Record numbers or --for, exactly one of them; a --for that is no logical expression.
TEST(DbtkFor, WrongUseWritesNothing) {
  TempDir dir;
  make_six();
  // The date in these bytes is the old one, so comparing the whole file would also show a command
  // that did no more than stamp it.
  const std::string before = read_file("T.DBF");
  struct Case {
    std::vector<std::string> args;
    // 2 is for wrong usage or an expression that cannot serve, 1 for a value the field cannot
    // take.
    int status;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"delete", "T"}, 2, "dbtk: delete: give record numbers or --for EXPR"},
      {{"delete", "T", "1", "--for", ".T."}, 2, "dbtk: delete: give record numbers or --for EXPR, not both"},
      {{"undelete", "T", "--for", "NAME"}, 2, "dbtk: --for: expression \"NAME\" gives a text, not a logical value"},
      {{"update", "T", "--set", "CITY=x"}, 2, "dbtk: update: give a record number or --for EXPR"},
      {{"update", "T", "1", "--for", ".T.", "--set", "CITY=x"}, 2,
       "dbtk: update: give a record number or --for EXPR, not both"},
      {{"update", "T", "--for", ".T."}, 2, "dbtk: update: give at least one FIELD=VALUE (or --set FIELD=VALUE)"},
      {{"update", "T", "--for", "NAME +", "CITY=x"}, 2,
       "dbtk: --for: expression \"NAME +\" is incomplete or names an unknown field: an operand is missing or "
       "cannot be read (error 580)"},
      {{"update", "T", "--for", ".T.", "--set", "CITY=toolong"}, 1,
       "dbtk: T: CITY: the value is 7 characters long; the field holds 6 (--truncate cuts it)"},
  };
  // One table serves all the cases, because none of them may change it.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, c.status);
    // Usage lines may follow the reason, so the first line alone is compared. Without a newline,
    // find gives npos and substr keeps the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(read_file("T.DBF"), before);
  }
}

}  // namespace
