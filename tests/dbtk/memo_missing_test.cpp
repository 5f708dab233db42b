// A table with memo fields whose memo file is missing: list and seek show the block
// numbers, say once that the memo file is missing, and end with status 1, as for any
// problem a listing finds; with --memo-blocks nothing is missing and the status is 0.
#include <gtest/gtest.h>

#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;

TEST(DbtkMemoMissing, ListingsSayItAndFail) {
  TempDir dir;
  write_file("T.DBF",
             ixtest::table_bytes({{"NAME", 'C', 4, 0}, {"NOTE", 'M', 10, 0}}, {"Ann          1", "Bob          3"}));
  ASSERT_EQ(dbtk({"index", "t", "names", "NAME"}).status, 0);
  const std::string said = "dbtk: T.DBF: memo file T.DBT is missing: memo fields show their block numbers\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {{"list", "t"}, "Record   NAME NOTE\n     1   Ann  1\n     2   Bob  3\n", said, 1},
      {{"list", "t", "--format", "csv"}, "_deleted,NAME,NOTE\r\n,Ann,1\r\n,Bob,3\r\n", said, 1},
      {{"list", "t", "--format", "jsonl", "--index", "names"},
       "{\"_deleted\":false,\"NAME\":\"Ann\",\"NOTE\":\"1\"}\n{\"_deleted\":false,\"NAME\":\"Bob\",\"NOTE\":\"3\"}\n",
       said,
       1},
      {{"seek", "t", "names", "Bob", "--format", "csv"}, "_deleted,NAME,NOTE\r\n,Bob,3\r\n", said, 1},
      {{"list", "t", "--format", "csv", "--memo-blocks"}, "_deleted,NAME,NOTE\r\n,Ann,1\r\n,Bob,3\r\n", "", 0},
      {{"list", "t", "--format", "csv", "--fields", "NAME"}, "_deleted,NAME\r\n,Ann\r\n,Bob\r\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = dbtk(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
