// dbtk update, delete and undelete: fields rewritten and deletion marks set in place,
// the indexes following, every argument checked before anything is written.
#include <gtest/gtest.h>

#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

// T (NAME C 6, AMOUNT N 6 2) with three records and indexes NAMES (unique) and AMOUNTS.
void make_three() {
  dbtk_write::make_table("T", {"NAME C 6", "AMOUNT N 6 2"});
  // Both indexes start out empty and are filled by the append below, which has to name them to
  // keep them in step with the table.
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME", "--unique"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
  write_file("in.csv", csv("NAME,AMOUNT", {"ann,1", "bob,2", "cy,3"}));
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"}).status, 0);
}

void expect_indexes_as_built() {
  // AMOUNTS is also compared with an index built afresh from the table as it now stands, so a key
  // left at its old value would show.
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "AMOUNTS", "AMOUNT"));
}

TEST(DbtkUpdate, RewritesFieldsAndMovesKeys) {
  TempDir dir;
  make_three();
  // Field names match in any case: amount finds AMOUNT. The value is rounded to the field's 2
  // decimals, the half going away from zero, so -7.005 is stored as -7.01.
  RunResult r = dbtk({"update", "T", "2", "NAME=bea", "amount=-7.005", "--index", "NAMES", "--index", "AMOUNTS"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "dbtk: T.DBF: updated 1 record; kept 2 indexes\n");
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")),
            std::vector<std::string>({" ann     1.00", " bea    -7.01", " cy      3.00"}));
  expect_indexes_as_built();
  EXPECT_EQ(dbtk({"seek", "T", "NAMES", "bea", "--format", "csv"}).out, "_deleted,NAME,AMOUNT\r\n,bea,-7.01\r\n");
  // The old key has to be gone from the index, not just joined by the new one; seek exits with 1
  // when it finds nothing.
  EXPECT_EQ(dbtk({"seek", "T", "NAMES", "bob"}).status, 1);
  // The index holds the amount as stored, so the key to seek is the rounded -7.01.
  EXPECT_EQ(dbtk({"seek", "T", "AMOUNTS", "-7.01", "--format", "csv"}).out, "_deleted,NAME,AMOUNT\r\n,bea,-7.01\r\n");
  // An empty value blanks the field.
  ASSERT_EQ(dbtk({"update", "T", "3", "AMOUNT=", "--index", "AMOUNTS"}).status, 0);
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF"))[2], " cy          ");
  // The last update named AMOUNTS alone. NAMES is still sound because NAME, its key, did not
  // change.
  expect_indexes_as_built();
}

TEST(DbtkUpdate, ANewKeyAlreadyInAUniqueIndexIsSaid) {
  TempDir dir;
  make_three();
  RunResult r = dbtk({"update", "T", "3", "NAME=ann", "--index", "NAMES", "--index", "AMOUNTS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dbtk: NAMES.NDX: record 3 has no entry in this unique index now: its new key was already there (the "
            "index keeps the first record of each key)\n"
            "dbtk: T.DBF: updated 1 record; kept 2 indexes\n");
  // Record 1 already holds the key ann, so record 3 has no entry in NAMES, and the check accepts
  // that for a unique index.
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

// Wrong arguments: exit 1 or 2 with the reason, and every file as it was.
TEST(DbtkUpdate, BadArgumentsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // Where the arguments can be read but do not suit the table, every problem is listed in one run:
  // CITY and AMOUNT together, or records 5 and 9 although 2 exists. Record 4 is the first number
  // past the end. 1e9 with 2 decimals is 1000000000.00, which is 10 + 1 + 2 = 13 characters for a
  // field of 6. NAME and name count as the same field.
  const Case cases[] = {
      {{"update", "T", "x", "NAME=a"}, 2, "dbtk: update: \"x\" is not a record number (1 and up)\n"},
      {{"update", "T", "0", "NAME=a"}, 2, "dbtk: update: \"0\" is not a record number (1 and up)\n"},
      {{"update", "T", "1", "NAME"}, 2, "dbtk: update: \"NAME\" is not FIELD=VALUE\n"},
      {{"update", "T", "4", "NAME=a"}, 1, "dbtk: T: record 4 does not exist: the table has 3 records\n"},
      {{"update", "T", "1", "CITY=a", "AMOUNT=1e9"},
       1,
       "dbtk: T: CITY: the table has no field of this name\n"
       "dbtk: T: AMOUNT: \"1e9\" does not fit: it takes 13 characters with 2 decimals; the field holds 6\n"},
      {{"update", "T", "1", "NAME=a", "name=b"}, 1, "dbtk: T: name: the field is given twice\n"},
      {{"delete", "T", "1", "x"}, 2, "dbtk: delete: \"x\" is not a record number (1 and up)\n"},
      {{"delete", "T", "2", "5", "9"},
       1,
       "dbtk: T: record 5 does not exist: the table has 3 records\n"
       "dbtk: T: record 9 does not exist: the table has 3 records\n"},
      {{"undelete", "T", "4"}, 1, "dbtk: T: record 4 does not exist: the table has 3 records\n"},
  };
  TempDir dir;
  make_three();
  const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX"), amounts = read_file("AMOUNTS.NDX");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case names both indexes, so the comparisons below cover index files that the command
    // was given to maintain.
    args.insert(args.end(), {"--index", "NAMES", "--index", "AMOUNTS"});
    RunResult r = dbtk(args);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    std::string err = r.err;
    // The + 1 keeps the newline that c.err ends with. With no newline at all, npos + 1 wraps to 0
    // and the empty string left over fails the comparison.
    if (c.status == 2) err = err.substr(0, err.find('\n') + 1);  // then the pointer to --help
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(read_file("T.DBF"), table);
    EXPECT_EQ(read_file("NAMES.NDX"), names);
    EXPECT_EQ(read_file("AMOUNTS.NDX"), amounts);
  }
}

// The mark is the first byte of the record and nothing else changes: the indexes keep
// the deleted records' entries, and undelete gives the table its bytes back.
TEST(DbtkDelete, MarksAndUnmarksInPlace) {
  TempDir dir;
  make_three();
  const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX"), amounts = read_file("AMOUNTS.NDX");
  // Record 3 is given twice on purpose: the second mention must not undo or alter the mark.
  ASSERT_EQ(dbtk({"delete", "T", "1", "3", "3", "--index", "NAMES", "--index", "AMOUNTS"}).status, 0);
  const std::vector<std::string> records = dbtk_write::records_of(read_file("T.DBF"));
  EXPECT_EQ(records, std::vector<std::string>({"*ann     1.00", " bob     2.00", "*cy      3.00"}));
  EXPECT_EQ(read_file("NAMES.NDX"), names);
  EXPECT_EQ(read_file("AMOUNTS.NDX"), amounts);
  // Listing through NAMES still reaches the deleted records, shown by * in the _deleted column.
  EXPECT_EQ(dbtk({"list", "T", "--index", "NAMES", "--format", "csv"}).out,
            "_deleted,NAME,AMOUNT\r\n*,ann,1.00\r\n,bob,2.00\r\n*,cy,3.00\r\n");
  ASSERT_EQ(dbtk({"undelete", "T", "3", "1"}).status, 0);
  // The whole file can be compared, header included, because the append in make_three had already
  // stamped today's date, the same one delete and undelete write.
  EXPECT_EQ(read_file("T.DBF"), table);
}

}  // namespace
