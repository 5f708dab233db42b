// dbtk pack: the deleted records gone, the rest in order in a new file put in place by
// rename, the named indexes rebuilt; and a writer that waited for the old file's lock
// stopping without writing into the file that lost its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/base.h"
#include "process.h"
#include "table/table.h"
#include "write_fixture.h"

namespace {

using dbtk_write::csv;
using dbtk_write::dbtk;

void make_six_with_two_deleted() {
  dbtk_write::make_table("T", {"NAME C 6", "AMOUNT N 6 2"});
  ASSERT_EQ(dbtk({"index", "T", "NAMES", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"index", "T", "AMOUNTS", "AMOUNT"}).status, 0);
  write_file("in.csv", csv("_deleted,NAME,AMOUNT", {",a,6", "*,b,5", ",c,4", ",d,3", "*,e,2", ",f,1"}));
  ASSERT_EQ(dbtk({"append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "in.csv"}).status, 0);
}

TEST(DbtkPack, RemovesDeletedRecordsAndRebuildsIndexes) {
  TempDir dir;
  make_six_with_two_deleted();
  const std::string before = read_file("T.DBF");
  std::ifstream held("T.DBF", std::ios::binary);  // a reader holding the old file open
  RunResult r = dbtk({"pack", "T", "--index", "NAMES", "--index", "AMOUNTS"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "dbtk: T.DBF: packed: 4 records kept, 2 removed; rebuilt 2 indexes\n");
  const std::string after = read_file("T.DBF");
  EXPECT_EQ(dbtk_write::records_of(after),
            std::vector<std::string>({" a       6.00", " c       4.00", " d       3.00", " f       1.00"}));
  EXPECT_EQ(dbtk_write::header_count(after), 4u);
  EXPECT_EQ(after.substr(0, 4), before.substr(0, 4));  // version and date kept
  EXPECT_EQ(after.substr(8, dbtk_write::header_length(after) - 8),
            before.substr(8, dbtk_write::header_length(before) - 8));
  EXPECT_EQ(after.back(), '\x1A');
  EXPECT_EQ(dir.files(), std::vector<std::string>({"AMOUNTS.NDX", "NAMES.NDX", "T.DBF", "T.def", "in.csv"}));
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
  EXPECT_TRUE(dbtk_write::same_as_new_build("T", "AMOUNTS", "AMOUNT"));
  // The reader still sees the old file, deleted records and all.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), std::istreambuf_iterator<char>()), before);
  // Nothing deleted: the same records again.
  ASSERT_EQ(dbtk({"pack", "T"}).status, 0);
  EXPECT_EQ(read_file("T.DBF"), after);
  EXPECT_NE(dbtk({"pack", "--help"}).out.find("Another program that has the table open"), std::string::npos);
}

// An append that waited for the table's lock while the table or one of its indexes was
// replaced (as pack, index and reindex replace them) finds out once it has the lock,
// and writes nothing anywhere.
TEST(DbtkPack, AWaitingAppendNoticesANewFile) {
  for (const std::string replaced : {"T.DBF", "NAMES.NDX"}) {
    SCOPED_TRACE(replaced);
    TempDir dir;
    make_six_with_two_deleted();
    write_file("more.csv", "NAME,AMOUNT\nz,9\n");
    const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX");
    pid_t append = -1;
    {
      LockHolder holder([] {
        if (d4open("T") < 0) return 1;
        return static_cast<int>(d4lock(-1, 1));
      });
      append =
          dbtk_write::start({bin("dbtk"), "append", "T", "--index", "NAMES", "--csv", "more.csv"}, "a.out", "a.err");
      // Until the kernel lists a lock request on the table's file as waiting ("->", then
      // the device and inode as major:minor:inode).
      struct stat st;
      ASSERT_EQ(::stat("T.DBF", &st), 0);
      const std::string inode = ":" + std::to_string(st.st_ino) + " ";
      for (bool waiting = false; !waiting;) {
        std::istringstream locks(read_file("/proc/locks"));
        for (std::string line; std::getline(locks, line);)
          waiting = waiting || (line.find("->") != std::string::npos && line.find(inode) != std::string::npos);
        ASSERT_EQ(::waitpid(append, nullptr, WNOHANG), 0) << read_file("a.err");
      }
      write_file("NEW", read_file(replaced));
      ASSERT_EQ(std::rename("NEW", replaced.c_str()), 0);
      holder.release();
    }
    EXPECT_EQ(dbtk_write::finish(append), 1);
    EXPECT_EQ(
        read_file("a.err"),
        replaced == "T.DBF"
            ? "dbtk: T: was replaced (packed?) while this command waited for its lock; nothing was written\n"
            : "dbtk: NAMES.NDX: was replaced (rebuilt?) while this command waited for its lock; nothing was written\n");
    EXPECT_EQ(read_file("T.DBF"), table);
    EXPECT_EQ(read_file("NAMES.NDX"), names);
  }
}

}  // namespace

namespace {

// What a crash in the middle of a pack leaves behind is handled by the next one (a
// stray T.DBF.PACK is replaced); a new file that cannot be written (the disk full: a
// file size limit below it) is removed and the table and its indexes stay as they
// were.
TEST(DbtkPack, LeftoversAndAFullDisk) {
  TempDir dir;
  make_six_with_two_deleted();
  const std::string table = read_file("T.DBF"), names = read_file("NAMES.NDX");
  const std::string dbtk_path = bin("dbtk");
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit l = {100, 100};  // dbtk ignores SIGXFSZ itself
    ::setrlimit(RLIMIT_FSIZE, &l);
    const int err = ::open("p.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::execl(dbtk_path.c_str(), dbtk_path.c_str(), "pack", "T", "--index", "NAMES", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(dbtk_write::finish(pid), 1);
  EXPECT_NE(read_file("p.err").find("file size limit reached"), std::string::npos) << read_file("p.err");
  EXPECT_EQ(read_file("T.DBF"), table);
  EXPECT_EQ(read_file("NAMES.NDX"), names);
  EXPECT_FALSE(file_exists("T.DBF.PACK"));

  write_file("T.DBF.PACK", "left by a pack that did not finish");
  ASSERT_EQ(dbtk({"pack", "T", "--index", "NAMES", "--index", "AMOUNTS"}).status, 0);
  EXPECT_FALSE(file_exists("T.DBF.PACK"));
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")).size(), 4u);
  EXPECT_TRUE(dbtk_write::sound("T", {"NAMES", "AMOUNTS"}));
}

}  // namespace
