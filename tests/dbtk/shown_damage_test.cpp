// What dbtk shows of a damaged table: a memo file that is missing is named as missing,
// and a field name holding control bytes is shown escaped in the table format's head
// line, which stays one line.
#include <gtest/gtest.h>

#include "engine_test.h"
#include "index_files.h"
#include "read_fixture.h"

namespace {

using dbtk_read::dbtk;

TEST(DbtkShownDamage, AMissingMemoFileAndControlBytesInAFieldName) {
  TempDir dir;
  write_file("T.DBF", ixtest::table_bytes({{"NOTE", 'M', 10, 0}}, {"         1"}));
  RunResult r = dbtk({"list", "t"});
  EXPECT_EQ(r.out, "Record   NOTE\n     1   1\n");
  EXPECT_EQ(r.err, "dbtk: T.DBF: memo file T.DBT is missing: memo fields show their block numbers\n");
  EXPECT_EQ(r.status, 0);

  write_file("N.DBF", ixtest::table_bytes({{std::string("A\nB\x1b", 4), 'C', 3, 0}, {"Q", 'N', 2, 0}}, {"abc 7"}));
  r = dbtk({"list", "n"});
  EXPECT_EQ(r.out, "Record   A\\x0AB\\x1B  Q\n     1   abc         7\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
