// ixshow as a program: exact listings of small trees, key forms, names and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_writer.h"
#include "tempdir.h"

using namespace ixfix;

namespace {

RunResult ixshow(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bin("ixshow")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Everything after the header lines: the pages and any message.
std::string pages_part(const std::string& out) {
  const size_t key_name = out.find("    Key name:");
  // Output without a header yields a marker that equals no expected listing, so the comparison
  // fails and shows the cause.
  if (key_name == std::string::npos) return "<no header>";
  return out.substr(out.find('\n', key_name) + 1);
}

// The empty line before each page belongs to the page, so expected listings are built by simply
// joining heads and key lines.
std::string page_head(long page, long count, long last) {
  return "\nPage number " + std::to_string(page) + " contains " + std::to_string(count) +
         " key records then points to page " + std::to_string(last) + "\n    LEFT PAGE   DBF RECORD   KEY\n";
}

// Only the two numbers go through the fixed buffer. The key is appended as a string, so a key of
// 100 bytes is not cut and its trailing blanks stay.
std::string key_line(long left, long record, const std::string& key) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "   %10ld   %10ld   ", left, record);
  return numbers + key + "\n";
}

}  // namespace

TEST(Ixshow, SingleLeafIndexListsExactly) {
  TempDir dir;
  // The argument has no dot and ends in an upper-case letter, so ixshow looks for NAMES.NDX. Keys
  // of 10 bytes take records of 20, and 25 of those use 500 of the 512 bytes in a page, where 26
  // would need 520. The page count of 2 includes the header.
  write_file("NAMES.NDX",
             index_file(Header{.unique = true, .expression = "upper(NAME)"},
                        {page(20, {{0, 2, "ALICE     "}, {0, 1, "BOB       "}, {0, 3, "CAROLINE  "}}, 0)}));
  RunResult r = ixshow({"NAMES"});
  EXPECT_EQ(r.out,
            "Header for NAMES.NDX\n"
            "    Root page:           1\n"
            "    Pages in file:       2\n"
            "    Size of key:         10\n"
            "    Max keys in page:    25\n"
            "    Key type:            C\n"
            "    Size of key record:  20\n"
            "    Unique:              Yes\n"
            "    Key name:            upper(NAME)\n"
            "\n"
            "Page number 1 contains 3 key records then points to page 0\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            0            2   ALICE     \n"
            "            0            1   BOB       \n"
            "            0            3   CAROLINE  \n");
  EXPECT_EQ(r.status, 0);
}

TEST(Ixshow, PagesArePrintedInPreOrderFromTheRoot) {
  TempDir dir;
  // Root 5 -> (2, last 4); 2 -> (3, last 1); page 6 is stale and reached by nothing.
  const uint32_t s = 12;
  // The header is block 0, so the first page in the list is page 1. A page is printed whole before
  // its left pointers are followed in key order, and its last pointer comes after them: 5, 2, 3,
  // 1, 4. Walking the pages in file order would also print the stale page 6.
  write_file("tree.ndx", index_file(Header{.root = 5, .pages = 7, .key_length = 4},
                                    {
                                        page(s, {{0, 3, "CARL"}, {0, 4, "DAVE"}}, 0),  // 1
                                        page(s, {{3, 0, "BOB "}}, 1),                  // 2
                                        page(s, {{0, 1, "ALF "}, {0, 2, "BOB "}}, 0),  // 3
                                        page(s, {{0, 5, "EVE "}}, 0),                  // 4
                                        page(s, {{2, 0, "DAVE"}}, 4),                  // 5
                                        page(s, {{0, 9, "OLD "}}, 0),                  // 6
                                    }));
  RunResult r = ixshow({"tree"});
  EXPECT_EQ(pages_part(r.out),
            "\n"
            "Page number 5 contains 1 key records then points to page 4\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            2            0   DAVE\n"
            "\n"
            "Page number 2 contains 1 key records then points to page 1\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            3            0   BOB \n"
            "\n"
            "Page number 3 contains 2 key records then points to page 0\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            0            1   ALF \n"
            "            0            2   BOB \n"
            "\n"
            "Page number 1 contains 2 key records then points to page 0\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            0            3   CARL\n"
            "            0            4   DAVE\n"
            "\n"
            "Page number 4 contains 1 key records then points to page 0\n"
            "    LEFT PAGE   DBF RECORD   KEY\n"
            "            0            5   EVE \n");
  EXPECT_EQ(r.status, 0);
}

TEST(Ixshow, BranchWithoutKeysFollowsItsOneChild) {
  TempDir dir;
  // Page 2 holds no key record but its last pointer leads to page 1. A count of 0 must therefore
  // not end the walk; only a pointer of 0 means that there is no child.
  write_file("b.ndx", index_file(Header{.root = 2, .pages = 3, .key_length = 4},
                                 {page(12, {{0, 1, "ONLY"}}, 0), page(12, {}, 1)}));
  RunResult r = ixshow({"b"});
  EXPECT_EQ(pages_part(r.out), page_head(2, 0, 1) + page_head(1, 1, 0) + key_line(0, 1, "ONLY"));
  EXPECT_EQ(r.status, 0);
}

TEST(Ixshow, FullPageOfKeysIsListed) {
  TempDir dir;
  std::vector<Entry> entries;
  std::string lines;
  // 25 records of 20 bytes are the most a page holds, so this checks the upper edge of the count
  // that the damaged pages exceed by one.
  for (int i = 0; i < 25; i++) {
    const std::string key = "KEY" + std::to_string(100 + i) + "    ";
    entries.push_back({0, i + 1, key});
    lines += key_line(0, i + 1, key);
  }
  write_file("full.ndx", index_file(Header{}, {page(20, entries, 0)}));
  RunResult r = ixshow({"full"});
  EXPECT_EQ(pages_part(r.out), page_head(1, 25, 0) + lines);
  EXPECT_EQ(r.status, 0);
}

TEST(Ixshow, NumericKeysPrintTheirValue) {
  TempDir dir;
  for (bool other_type : {false, true}) {
    SCOPED_TRACE(other_type);
    std::string file = index_file(
        Header{.key_length = 8, .numeric = true, .expression = "AMOUNT"},
        {page(16,
              {{0, 4, double_key(-2.5)}, {0, 3, double_key(0.0)}, {0, 1, double_key(1.0)}, {0, 2, double_key(1.0e100)}},
              0)});
    // The low byte of 0x8000 is zero, so a reader that looked at one byte would take the keys for
    // characters.
    if (other_type) put16(file, 16, 0x8000);  // any key type but 0 is numeric
    write_file("n.ndx", file);
    RunResult r = ixshow({"n"});
    EXPECT_NE(r.out.find("    Key type:            N\n"), std::string::npos) << r.out;
    // The exponent has at least two digits and grows when needed, as 1.0e100 shows with e+100.
    EXPECT_EQ(pages_part(r.out), page_head(1, 4, 0) + key_line(0, 4, "-2.500000e+00") + key_line(0, 3, "0.000000e+00") +
                                     key_line(0, 1, "1.000000e+00") + key_line(0, 2, "1.000000e+100"));
    EXPECT_EQ(r.status, 0);
  }
}

struct KeyCase {
  const char* what;
  uint16_t key_length;
  // A string with zero bytes is built with an explicit length, because a plain literal would end
  // at the first of them.
  std::string stored;  // bytes from the start of the key field; the rest of the record is zero
  std::string shown;
};

TEST(Ixshow, CharacterKeysStopAtTheKeyLengthOrAZeroByte) {
  const std::vector<KeyCase> cases = {
      {"embedded zero byte ends the key", 10, std::string("AB\0CDEFGHI", 10), "AB"},
      {"leading zero byte shows nothing", 4, std::string("\0XYZ", 4), ""},
      {"filler after the key is not shown", 5, "ABCDEXYZ", "ABCDE"},
      {"key of one byte", 1, "Q", "Q"},
      {"key of 100 bytes", 100, std::string(100, 'k'), std::string(100, 'k')},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A record is 8 bytes of pointers and the key rounded up to a multiple of 4. A key of 5 bytes
    // gives 8 + 8 = 16, so the filler "XYZ" lies inside the record, right behind the key; a key of
    // 100 bytes gives 108.
    const uint32_t s = 8 + (c.key_length + 3u) / 4 * 4;
    write_file("k.ndx", index_file(Header{.key_length = c.key_length}, {page(s, {{0, 7, c.stored}}, 0)}));
    RunResult r = ixshow({"k"});
    EXPECT_EQ(pages_part(r.out), page_head(1, 1, 0) + key_line(0, 7, c.shown));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Ixshow, HeaderFieldsAsStored) {
  TempDir dir;
  // The page count of -3 and the 7 keys per page do not match the file. They are printed as
  // stored, and the walk goes by the pages themselves.
  std::string file = index_file(Header{.root = 1, .pages = -3, .key_length = 4, .expression = "x", .max_keys = 7},
                                {page(12, {{0, 1, "ABCD"}, {0, 2, "EFGH"}}, 0)});
  // Bytes 18 and 19 hold 12, and a 1 in byte 20 adds 65536, hence the 65548 in the listing.
  put16(file, 20, 1);                            // the size of key record is all four bytes 18 to 21 ...
  file[22] = 1;                                  // byte 22 alone is not the unique flag
  // The text fills the header exactly, 24 + 488 = 512, so reading the name has to stop at the
  // header's end and not run on into page 1.
  file.replace(24, 488, std::string(488, 'e'));  // no zero byte before the end of the header
  write_file("h.ndx", file);
  RunResult r = ixshow({"h"});
  EXPECT_EQ(r.out,
            "Header for h.ndx\n"
            "    Root page:           1\n"
            "    Pages in file:       -3\n"
            "    Size of key:         4\n"
            "    Max keys in page:    7\n"
            "    Key type:            C\n"
            "    Size of key record:  65548\n"
            "    Unique:              No\n"
            "    Key name:            " +
                std::string(488, 'e') + "\n" + page_head(1, 2, 0) + key_line(0, 1, "ABCD") +
                key_line(0, 2, "EFGH"));  // ... and the walk steps by bytes 18 and 19 alone
  EXPECT_EQ(r.status, 0);
}

TEST(Ixshow, UnreadablePageEndsTheListingAfterWhatWasPrinted) {
  const uint32_t s = 12;
  const Header h{.root = 1, .pages = 3, .key_length = 4};
  struct Case {
    const char* what;
    std::string file;
    std::string pages;
  };
  // A page's own lines come before any message about its children, and the first unreadable page
  // ends the walk. In the first case pointer 7 fails before the last pointer is followed, so page
  // 2 is never listed.
  const std::vector<Case> cases = {
      {"pointer past the end of the file", index_file(h, {page(s, {{7, 0, "MMMM"}}, 2), page(s, {{0, 1, "ZZZZ"}}, 0)}),
       page_head(1, 1, 2) + key_line(7, 0, "MMMM") + "Error reading page number 7\n"},
      {"pointer to a page cut short",
       index_file(h, {page(s, {{2, 0, "MMMM"}}, 0)}) + page(s, {{0, 1, "AAAA"}}, 0).substr(0, 511),
       page_head(1, 1, 0) + key_line(2, 0, "MMMM") + "Error reading page number 2\n"},
      {"last pointer past the end, after the left pages",
       index_file(h, {page(s, {{2, 0, "MMMM"}}, 3), page(s, {{0, 1, "AAAA"}}, 0)}),
       page_head(1, 1, 3) + key_line(2, 0, "MMMM") + page_head(2, 1, 0) + key_line(0, 1, "AAAA") +
           "Error reading page number 3\n"},
      {"negative pointer", index_file(h, {page(s, {{-1, 0, "MMMM"}}, 0)}),
       page_head(1, 1, 0) + key_line(-1, 0, "MMMM") + "Error reading page number -1\n"},
      {"root past the end of the file", index_file(Header{.root = 9, .key_length = 4}, {page(s, {}, 0)}),
       "Error reading page number 9\n"},
      {"header only", index_file(h, {}), "Error reading page number 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file("e.ndx", c.file);
    RunResult r = ixshow({"e"});
    // The header is printed even when the root itself cannot be read. These 20 characters are its
    // first line and the indent of the second.
    EXPECT_EQ(r.out.substr(0, 20), "Header for e.ndx\n   ");
    EXPECT_EQ(pages_part(r.out), c.pages);
    // A partly printed listing still ends with status 1, so a caller can tell it from a complete
    // one.
    EXPECT_EQ(r.status, 1);
  }
}

// A damaged tree must end with one message, never read outside a page, and never
// walk for ever: bad key counts, records too small for their key, and pointers that
// lead to a page a second time.
TEST(Ixshow, DamagedPagesEndTheListingWithAMessage) {
  const Header h{.root = 1, .pages = 3, .key_length = 10};  // key records of 20 bytes
  const std::vector<Entry> one{{0, 1, "ABCDEFGHIJ"}};
  struct Case {
    const char* what;
    std::string file;
    std::string pages;
    int status;
  };
  std::vector<Entry> full;
  // Fills the page to its limit of 25 records. The case that uses it then claims 26, which would
  // need 520 bytes.
  for (int i = 0; i < 25; i++) full.push_back({0, i + 1, "K"});
  Header small = h;
  small.record_size = 17;  // one byte short of 8 + the key length
  Header exact = h;
  // 18 bytes is the smallest record for a 10-byte key. It is no multiple of 4, so the check must
  // ask only whether the key fits.
  exact.record_size = 18;
  // A numeric key is a double of 8 bytes, so a record needs 16 and 15 is one short.
  Header numeric{.key_length = 8, .numeric = true, .record_size = 15};
  Header zero = h;
  // By arithmetic alone any number of records of 0 bytes would fit, so a size of 0 has to be
  // refused unless the page is empty.
  zero.record_size = 0;
  // Count and record size are checked before a page is printed, so a bad page shows just its
  // message. The largest count times 20 does not fit in 32 bits, so the check must not rely on
  // such a product. A repeated pointer is found only when it is followed, after the page's own
  // lines. One back to a page still being walked leads up the tree; one to a finished page reaches
  // it a second time.
  const std::vector<Case> cases = {
      {"negative key count", index_file(h, {page(20, {}, 0, -1)}),
       "Error in page number 1: -1 key records of 20 bytes do not fit in the page\n", 1},
      {"largest key count", index_file(h, {page(20, {}, 0, 0x7FFFFFFF)}),
       "Error in page number 1: 2147483647 key records of 20 bytes do not fit in the page\n", 1},
      {"one key record too many for the last pointer", index_file(h, {page(20, full, 0, 26)}),
       "Error in page number 1: 26 key records of 20 bytes do not fit in the page\n", 1},
      {"records too small for their key", index_file(small, {page(17, one, 0)}),
       "Error in page number 1: 1 key records of 17 bytes do not fit in the page\n", 1},
      {"numeric records too small for a double", index_file(numeric, {page(15, {{0, 1, double_key(1.0)}}, 0)}),
       "Error in page number 1: 1 key records of 15 bytes do not fit in the page\n", 1},
      {"records of 0 bytes", index_file(zero, {page(0, {}, 0, 5)}),
       "Error in page number 1: 5 key records of 0 bytes do not fit in the page\n", 1},
      {"empty page with records of 0 bytes is fine", index_file(zero, {page(0, {}, 0)}), page_head(1, 0, 0), 0},
      {"records just big enough", index_file(exact, {page(18, one, 0)}),
       page_head(1, 1, 0) + key_line(0, 1, "ABCDEFGHIJ"), 0},
      {"bad page below a good one", index_file(h, {page(20, {{2, 0, "ABCDEFGHIJ"}}, 0), page(20, {}, 0, -7)}),
       page_head(1, 1, 0) + key_line(2, 0, "ABCDEFGHIJ") +
           "Error in page number 2: -7 key records of 20 bytes do not fit in the page\n",
       1},
      {"page points to itself", index_file(h, {page(20, one, 1)}),
       page_head(1, 1, 1) + key_line(0, 1, "ABCDEFGHIJ") +
           "Error in page number 1: pointer to page 1 leads back up the tree\n",
       1},
      {"page points back to the root",
       index_file(h, {page(20, {{2, 0, "ABCDEFGHIJ"}}, 0), page(20, {{0, 5, "ABCDEFGHIJ"}}, 1)}),
       page_head(1, 1, 0) + key_line(2, 0, "ABCDEFGHIJ") + page_head(2, 1, 1) + key_line(0, 5, "ABCDEFGHIJ") +
           "Error in page number 2: pointer to page 1 leads back up the tree\n",
       1},
      {"two pointers to one page",
       index_file(h, {page(20, {{2, 0, "ABCDEFGHIJ"}}, 2), page(20, {{0, 5, "ABCDEFGHIJ"}}, 0)}),
       page_head(1, 1, 2) + key_line(2, 0, "ABCDEFGHIJ") + page_head(2, 1, 0) + key_line(0, 5, "ABCDEFGHIJ") +
           "Error in page number 1: pointer to page 2 reaches it a second time\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file("d.ndx", c.file);
    RunResult r = ixshow({"d"});
    EXPECT_EQ(pages_part(r.out), c.pages);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Ixshow, ShortFileIsAReadError) {
  // The header is 512 bytes, so 511 is the longest file that is still too short. Nothing of the
  // header is printed, not even the name line.
  for (size_t size : {0, 1, 511}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_file("s.ndx", index_file(Header{}, {page(20, {}, 0)}).substr(0, size));
    RunResult r = ixshow({"s"});
    EXPECT_EQ(r.out, "Read error\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Ixshow, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  // The named file is a good index, so two arguments can fail only because of their number.
  write_file("a.ndx", index_file(Header{}, {page(20, {}, 0)}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "a"}}) {
    SCOPED_TRACE(args.size());
    RunResult r = ixshow(args);
    EXPECT_EQ(r.out, "Usage:  ixshow <filename>\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A file made for a name case: its path and the expression it holds, so that the
// listing tells which file was opened.
struct Made {
  std::string path;
  std::string expression;
};

struct NameCase {
  const char* what;
  std::vector<Made> files;
  std::string arg;
  // Compared with the whole output when the open fails, and with its first line alone when an
  // index is listed.
  std::string first_line;
  std::string expression;  // the index listed; empty when the open must fail
};

TEST(Ixshow, FileNameRuleAndCaseVariants) {
  // The name in the output is the one made from the argument, even when a variant in another case
  // was opened; the expression is what tells the files apart. Two files whose names differ only in
  // case need a file system that keeps them separate.
  const std::vector<NameCase> cases = {
      {"lower-case letter gets .ndx",
       {{"cidx.ndx", "LOWER"}, {"cidx.NDX", "MIXED"}},
       "cidx",
       "Header for cidx.ndx\n",
       "LOWER"},
      {"upper-case letter gets .NDX",
       {{"CIDX.NDX", "UPPER"}, {"CIDX.ndx", "MIXED"}},
       "CIDX",
       "Header for CIDX.NDX\n",
       "UPPER"},
      {"digit gets .ndx", {{"1x.ndx", "DIGIT"}}, "1x", "Header for 1x.ndx\n", "DIGIT"},
      {"a dot anywhere: used as given", {{"i.x", "GIVEN"}}, "i.x", "Header for i.x\n", "GIVEN"},
      {"only an upper-case variant exists", {{"CIDX.NDX", "UPPER"}}, "cidx", "Header for cidx.ndx\n", "UPPER"},
      {"only a lower-case variant exists", {{"cidx.ndx", "LOWER"}}, "CIDX", "Header for CIDX.NDX\n", "LOWER"},
      {"the exact name wins over a variant",
       {{"CIDX.NDX", "UPPER"}, {"cidx.ndx", "LOWER"}},
       "cidx",
       "Header for cidx.ndx\n",
       "LOWER"},
      {"variant in a directory of another case",
       {{"IDX/CIDX.NDX", "UPPER"}},
       "idx/cidx",
       "Header for idx/cidx.ndx\n",
       "UPPER"},
      {"missing file", {}, "nope", "Error opening nope.ndx\n", ""},
      {"a dot in a directory part: used as given", {{"x.ndx", "X"}}, "./x", "Error opening ./x\n", ""},
      {"a directory is no index", {{"d.ndx/inner.ndx", "INNER"}}, "d", "Error opening d.ndx\n", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const Made& m : c.files) {
      const std::filesystem::path p(m.path);
      // A path with a directory part creates that directory first. For d.ndx/inner.ndx this makes
      // d.ndx itself a directory, which the open has to refuse.
      if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
      write_file(m.path, index_file(Header{.expression = m.expression}, {page(20, {}, 0)}));
    }
    RunResult r = ixshow({c.arg});
    if (c.expression.empty()) {
      EXPECT_EQ(r.out, c.first_line);
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line);
      EXPECT_NE(r.out.find("    Key name:            " + c.expression + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Ixshow, NeverWritesTheFile) {
  TempDir dir;
  const std::string bytes = index_file(Header{}, {page(20, {{0, 1, "ABCDEFGHIJ"}}, 0)});
  write_file("i.ndx", bytes);
  ixshow({"i"});
  EXPECT_EQ(read_file("i.ndx"), bytes);
  // The directory must also hold no further file, so the listing may not leave a temporary one
  // behind.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"i.ndx"});
}
