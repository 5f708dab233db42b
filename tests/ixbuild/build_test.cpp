// ixbuild end to end: the shipped sample table, every create failure with its message
// and status and no spool file, replacing an existing index, and a real reader (Perl's
// XBase::Index) listing what ixbuild wrote at several tree depths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "index_files.h"
#include "readers.h"
#include "tempdir.h"

namespace {

// All create failures share this one text on standard output, so the tests compare the whole
// output with it.
const char kCreate[] = "Error:  Could not create the index file\n";

// Spool files are told by name alone: eight characters beginning with T4. Names the tests use
// themselves, such as T.DBF and K.NDX, do not match.
std::vector<std::string> spool_files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& f : dir.files())
    if (f.size() == 8 && f.compare(0, 2, "T4") == 0) out.push_back(f);
  return out;
}

// The target is a relative path, so a test makes its TempDir before it calls this.
void copy_sample(const std::string& to) { write_file(to, read_file(std::string(SOURCE_DIR) + "/sample/cust.dbf")); }

TEST(IxbuildBuild, SampleTableBuildsAndShows) {
  TempDir dir;
  copy_sample("cust.dbf");
  RunResult r = run_program({bin("ixbuild"), "cust", "names", "UPPER(NAME)+CITY"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  ixtest::IndexFile f{read_file("NAMES.NDX")};
  // NAME is 20 bytes wide and CITY the other 15.
  EXPECT_EQ(f.key_length(), 35);
  std::vector<ixtest::LeafKey> keys = f.keys();
  ASSERT_EQ(keys.size(), 200u);
  // Equal neighbours are allowed, since without the unique keyword two records may share a key.
  for (size_t i = 1; i < keys.size(); i++) EXPECT_LE(keys[i - 1].key, keys[i].key);
  RunResult shown = run_program({bin("ixshow"), "NAMES.NDX"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.rfind("Header for NAMES.NDX\n", 0), 0u) << shown.out;
  EXPECT_TRUE(spool_files(dir).empty());
}

TEST(IxbuildBuild, CreateFailuresPrintTheCreateMessage) {
  TempDir dir;
  copy_sample("cust.dbf");
  // NAME is 20 bytes wide, so five of them and one letter make 101, one byte above the longest
  // key. The control case shows that the table and the set-up are good and that the expressions or
  // paths cause the failures.
  const std::vector<std::vector<std::string>> cases = {
      {"cust", "k", "SUBSTR(NAME,1,0)"},                // key of 0 bytes
      {"cust", "k", "NAME+NAME+NAME+NAME+NAME+\"x\""},  // key of 101 bytes
      {"cust", "k", "NAME+"},                           // syntax
      {"cust", "k", "NAME+AMOUNT"},                     // type
      {"cust", "k", "NOSUCH"},                          // unknown field
      {"cust", "k", "STOD(\"20230230\")"},              // invalid date
      {"cust", "k", "NOBODY->NAME"},                    // alias of no open table
      {"cust", "nodir/k", "NAME"},                      // directory that does not exist
      {"cust", "k", "NAME", "unique"},                  // (this one works: the control case)
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {bin("ixbuild")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    SCOPED_TRACE(args[2]);
    // Four arguments mark the control case, so a further failing case must have exactly three.
    if (args.size() == 4) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.out, kCreate);
      EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(spool_files(dir).empty());
  }
}

TEST(IxbuildBuild, AliasNamingTheTableItselfWorks) {
  TempDir dir;
  copy_sample("cust.dbf");
  RunResult r = run_program({bin("ixbuild"), "cust", "a", "CUST->NAME"});
  EXPECT_EQ(r.status, 0) << r.out;
  RunResult plain = run_program({bin("ixbuild"), "cust", "b", "NAME"});
  EXPECT_EQ(plain.status, 0);
  std::string a = read_file("A.NDX"), b = read_file("B.NDX");
  // Same tree; only the expression text in the header differs.
  EXPECT_EQ(a.substr(512), b.substr(512));
  // The expression text starts at byte 24, so the fields before it must agree although the two
  // expressions differ.
  EXPECT_EQ(a.substr(0, 24), b.substr(0, 24));
}

TEST(IxbuildBuild, AnExistingIndexFileIsReplaced) {
  TempDir dir;
  copy_sample("cust.dbf");
  ASSERT_EQ(run_program({bin("ixbuild"), "cust", "k", "AMOUNT"}).status, 0);
  std::string fresh = read_file("K.NDX");
  // The old file is much longer than the new index, so bytes left over past its end would show up
  // in the comparison.
  write_file("K.NDX", std::string(100000, '\xff'));
  ASSERT_EQ(run_program({bin("ixbuild"), "cust", "k", "AMOUNT"}).status, 0);
  EXPECT_EQ(read_file("K.NDX"), fresh);
}

TEST(IxbuildBuild, OneRecordOverCapacityFailsAndLeavesNoSpoolFile) {
  TempDir dir;
  // The count is tied to the 100-byte key; with another field width it may no longer sit just over
  // the limit.
  std::vector<std::string> records(150601, "key");
  write_file("T.DBF", ixtest::table_bytes({{"K", 'C', 100, 0}}, records));
  RunResult r = run_program({bin("ixbuild"), "t", "k", "K"});
  EXPECT_EQ(r.out, kCreate);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(spool_files(dir).empty());
}

TEST(IxbuildBuild, PerlXBaseReadsTheSameKeysAtEveryDepth) {
  if (!have_perl_xbase()) GTEST_SKIP() << "perl XBase::Index is not installed";
  TempDir dir;
  // Four-byte keys: 42 per block, so these counts give trees of depth 0, 1, 2 and 3.
  for (int32_t count : {30, 500, 5000, 80000}) {
    SCOPED_TRACE(count);
    std::vector<std::string> records;
    for (int32_t i = 0; i < count; i++) {
      char key[8];
      // 9973 is prime, so multiplying by 7919 scatters the keys and repeats none within 9973
      // records. The largest count therefore has each key about eight times, and every value fits
      // in four digits.
      std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>((i * 7919) % 9973));
      records.push_back(key);
    }
    write_file("T.DBF", ixtest::table_bytes({{"K", 'C', 4, 0}}, records));
    ASSERT_EQ(run_program({bin("ixbuild"), "t", "k", "K"}).status, 0);
    ixtest::IndexFile f{read_file("K.NDX")};
    std::vector<ixtest::LeafKey> keys = f.keys();
    ASSERT_EQ(keys.size(), static_cast<size_t>(count));
    std::string expected;
    int depth = 0;
    for (const ixtest::LeafKey& k : keys) {
      // The record number is part of the line, so records with equal keys must also come in the
      // same order in both listings.
      expected += k.key + "|" + std::to_string(k.record) + "\n";
      depth = std::max(depth, k.depth);
    }
    // 500 keys need at least 12 leaves, which fit under one root. 5000 need 120, more than the 43
    // pointers of one block, and 80000 need 1905 leaves with 45 parents, which calls for another
    // level.
    EXPECT_EQ(depth, count == 30 ? 0 : count == 500 ? 1 : count == 5000 ? 2 : 3);
    EXPECT_EQ(perl_listing("K.NDX"), expected);
  }
}

TEST(IxbuildBuild, PerlXBaseReadsNumericAndDateKeys) {
  if (!have_perl_xbase()) GTEST_SKIP() << "perl XBase::Index is not installed";
  TempDir dir;
  copy_sample("cust.dbf");
  for (const char* expression : {"AMOUNT", "BIRTH"}) {
    SCOPED_TRACE(expression);
    ASSERT_EQ(run_program({bin("ixbuild"), "cust", "k", expression}).status, 0);
    std::vector<ixtest::LeafKey> keys = ixtest::IndexFile{read_file("K.NDX")}.keys();
    std::istringstream listing(perl_listing("K.NDX"));
    std::string line;
    size_t i = 0;
    while (std::getline(listing, line)) {
      // Stops before keys[i] is read out of range when the listing is too long; the count after
      // the loop catches one that is too short.
      ASSERT_LT(i, keys.size());
      size_t bar = line.find('|');
      // The value has passed through text, so it is compared with a tolerance that grows with its
      // size. Dates are stored as doubles too, so one comparison serves both expressions.
      EXPECT_NEAR(std::stod(line.substr(0, bar)), ixtest::as_double(keys[i].key),
                  1e-9 * (1 + std::abs(ixtest::as_double(keys[i].key))));
      EXPECT_EQ(std::stoi(line.substr(bar + 1)), keys[i].record);
      i++;
    }
    EXPECT_EQ(i, keys.size());
  }
}

}  // namespace

namespace {

// Past the file size limit the build fails with its message, as on a full disk: the
// old index stays and no temporary file is left (SIGXFSZ does not end the program).
TEST(IxbuildBuild, TheFileSizeLimitFailsLikeAFullDisk) {
  TempDir dir;
  copy_sample("cust.dbf");
  write_file("K.NDX", "the old index");
  const std::string ixbuild = bin("ixbuild");
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit l = {2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &l);
    const int out = ::open("ix.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::execl(ixbuild.c_str(), ixbuild.c_str(), "cust", "k", "UPPER(NAME)+CITY", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file("ix.out"), kCreate);
  EXPECT_EQ(read_file("K.NDX"), "the old index");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"K.NDX", "cust.dbf", "ix.out"}));
}

}  // namespace
