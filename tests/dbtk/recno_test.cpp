// list --recno: the record number as the first column of CSV and JSON lines, so that a
// script can go on to update or delete the records it found; append passes it over.
#include <gtest/gtest.h>

#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;

TEST(DbtkRecno, ListNamesTheRecordsAndAppendPassesTheNumbersOver) {
  TempDir dir;
  dbtk_write::make_table("T", {"NAME C 5", "N N 3"});
  ASSERT_EQ(dbtk({"append", "t", "-"}, "NAME,N\nab,1\ncd,2\nef,3\n").status, 0);
  ASSERT_EQ(dbtk({"delete", "t", "2"}).status, 0);
  RunResult csv = dbtk({"list", "t", "--format", "csv", "--recno", "--for", "N > 1"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out, "_recno,_deleted,NAME,N\r\n2,*,cd,2\r\n3,,ef,3\r\n");
  RunResult json = dbtk({"list", "t", "--format", "jsonl", "--recno", "--fields", "N"});
  EXPECT_EQ(json.out,
            "{\"_recno\":1,\"_deleted\":false,\"N\":1}\n{\"_recno\":2,\"_deleted\":true,\"N\":2}\n"
            "{\"_recno\":3,\"_deleted\":false,\"N\":3}\n");
  // Read back, the numbers are passed over: the records go at the end as always.
  write_file("back.csv", csv.out);
  write_file("back.jsonl", json.out);
  EXPECT_EQ(dbtk({"append", "t", "--csv", "back.csv"}).status, 0);
  EXPECT_EQ(dbtk({"append", "t", "--jsonl", "back.jsonl"}).status, 0);
  EXPECT_EQ(dbtk({"list", "t", "--format", "csv", "--recno", "--for", "RECNO() > 3"}).out,
            "_recno,_deleted,NAME,N\r\n4,*,cd,2\r\n5,,ef,3\r\n6,,,1\r\n7,*,,2\r\n8,,,3\r\n");
}

}  // namespace
