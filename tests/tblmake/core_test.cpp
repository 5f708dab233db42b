// tblmake's scanner, token reader and parser driven in-process: token sequences,
// input arriving in pieces of any size, reads that fail midway, and allocation
// failures of the field list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "parser.h"
#include "scan.h"
#include "tblmake.h"
#include "tempdir.h"

namespace {

using tblmake::Diag;
using tblmake::Source;

// Definition bytes from memory, at most `step` bytes a read, failing once `fail_at`
// bytes have been given.
struct Memory {
  std::string bytes;
  size_t step = tblmake::piece_size;
  size_t fail_at = std::string::npos;
  size_t pos = 0;

  static long read(void* ctx, uint8_t* buf, size_t n) {
    Memory* m = static_cast<Memory*>(ctx);
    if (m->pos >= m->fail_at) return -1;
    size_t k = std::min({n, m->step, m->bytes.size() - m->pos, m->fail_at - m->pos});
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<long>(k);
  }
  Source source() {
    Source s;
    s.read = read;
    s.ctx = this;
    return s;
  }
};

// Every token of the scanner as code and text, up to and including the end (or the
// failure), with the line counter after the last.
std::pair<std::vector<std::pair<int, std::string>>, int64_t> tokens(Memory& m, Diag& diag) {
  tblmake::Scanner scan(m.source(), diag);
  std::vector<std::pair<int, std::string>> out;
  for (;;) {
    int code = scan.next();
    out.emplace_back(code, scan.text());
    if (code <= 0) break;
  }
  return {out, scan.line()};
}

using Tokens = std::vector<std::pair<int, std::string>>;

TEST(TblmakeScanner, LongestMatchRules) {
  struct Case {
    std::string input;
    Tokens expected;
  } cases[] = {
      {"NAME C 10\n", {{2, "NAME"}, {2, "C"}, {1, "10"}, {3, "\n"}, {0, ""}}},
      {"10A A1 - _b x-y 0042", {{2, "10A"}, {2, "A1"}, {2, "-"}, {2, "_b"}, {2, "x-y"}, {1, "0042"}, {0, ""}}},
      {" \t \tab\t*,.\r", {{2, "ab"}, {4, "*"}, {5, ","}, {5, "."}, {5, "\r"}, {0, ""}}},
      {"a10\xFF"
       "5",
       {{2, "a10"}, {5, "\xFF"}, {1, "5"}, {0, ""}}},
      {"x\r\ny\r\r\n", {{2, "x"}, {3, "\n"}, {2, "y"}, {5, "\r"}, {3, "\n"}, {0, ""}}},
      {"ab\x1A"
       "cd\n",
       {{2, "ab"}, {0, ""}}},
      {"a\r\x1A", {{2, "a"}, {5, "\r"}, {0, ""}}},
      {"", {{0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, tblmake::piece_size}) {
      Memory m{c.input, step};
      Diag diag;
      EXPECT_EQ(tokens(m, diag).first, c.expected) << "reads of " << step;
      EXPECT_FALSE(diag.failed());
    }
  }
}

TEST(TblmakeScanner, LineCounterAndEndOfInput) {
  Memory m{"NAME C 10\n"};
  Diag diag;
  tblmake::Scanner scan(m.source(), diag);
  for (int i = 0; i < 4; i++) scan.next();
  EXPECT_EQ(scan.line(), 2);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(scan.next(), tblmake::tok_end);
    EXPECT_EQ(scan.text(), "");
  }
}

TEST(TblmakeScanner, ZeroByteAndFailedReadsStopTheScanner) {
  Memory zero{std::string("ab \0cd", 6)};
  Diag diag;
  auto [toks, line] = tokens(zero, diag);
  EXPECT_EQ(toks, (Tokens{{2, "ab"}, {-1, ""}}));
  EXPECT_EQ(diag.err, "NULL in input\n");
  EXPECT_EQ(diag.out, "");

  // A read that fails in the middle of a token ends it with the failure.
  Memory failing{"A C 10\nLONGNAME C 5\n", 3, 10};
  Diag d2;
  toks = tokens(failing, d2).first;
  EXPECT_EQ(toks.back().first, tblmake::tok_failed);
  EXPECT_EQ(toks.size(), 5u);  // A, C, 10, end of line, then the failure inside LONGNAME
  EXPECT_EQ(d2.err, "read() in flex scanner failed\n");
}

TEST(TblmakeTokenReader, CommentLinesAreDroppedAndStrayCharactersRefused) {
  Memory m{"* first\n  * second * , \x01\nA * x\n"};
  Diag diag;
  tblmake::TokenReader in(m.source(), diag);
  std::vector<int> codes;
  while (in.advance()) {
    codes.push_back(in.code());
    if (in.code() == tblmake::tok_end) break;
  }
  EXPECT_EQ(codes, (std::vector<int>{3, 3, 2}));
  EXPECT_EQ(diag.out, "Error in line 3:  Unexpected *\n");
}

TEST(TblmakeParser, SameFieldsWhateverThePieces) {
  const std::string definition = "* fields\r\nNAME C 20\r\nAGE N 3 1\nBORN D 8\r\n\nOK L\nNOTES M 10\n";
  for (size_t step : {size_t{1}, size_t{7}, tblmake::piece_size}) {
    Memory m{definition, step};
    Diag diag;
    tblmake::FieldList fields;
    ASSERT_TRUE(tblmake::parse_definition(m.source(), fields, diag)) << diag.out << diag.err;
    std::string names, types;
    uint32_t sum = 0;
    for (const tblmake::FieldNode* n = fields.first(); n != nullptr; n = n->next) {
      names += reinterpret_cast<const char*>(n->image);
      names += ',';
      types += static_cast<char>(n->image[11]);
      sum += tblmake::field_length(n->image);
    }
    EXPECT_EQ(names, "NAME,AGE,BORN,OK,NOTES,");
    EXPECT_EQ(types, "CNDLM");
    EXPECT_EQ(sum, 42u);
  }
}

// Field nodes come from node_alloc; failing each allocation in turn must give the
// one message and no table, and no allocation beyond the last must be asked for.
int allocations_left = -1;
void* failing_alloc(size_t size) {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) allocations_left--;
  return std::malloc(size);
}

TEST(TblmakeParser, OutOfMemoryForTheFieldListIsOneMessage) {
  TempDir dir;
  write_file("def.txt", "A C 1\nB C 2\nC C 3\n");
  auto* const saved = tblmake::node_alloc;
  tblmake::node_alloc = failing_alloc;
  const char* argv[] = {"tblmake", "def.txt", "t"};
  for (int n = 0; n < 3; n++) {
    allocations_left = n;
    std::string out, err;
    EXPECT_EQ(tblmake::run(3, argv, out, err), 1) << "allocation " << n + 1 << " failing";
    EXPECT_EQ(out, "Error:  Out of memory\n\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"def.txt"});
  }
  allocations_left = 3;
  std::string out, err;
  EXPECT_EQ(tblmake::run(3, argv, out, err), 0);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(read_file("t.dbf").size(), 32u * 3 + 34);
  tblmake::node_alloc = saved;
  allocations_left = -1;
}

}  // namespace
