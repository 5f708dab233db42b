// Evaluation allocates nothing: heap blocks of the platform layer and of operator new
// are counted over many evaluations of typical index expressions.
#include <cstdlib>
#include <new>

#include "expr/expr.h"
#include "table_fixture.h"

namespace {
long g_new_calls = 0;
long g_sys_allocs = 0;
U4Sys g_counting_sys;
void* counting_alloc(size_t size) {
  g_sys_allocs++;
  return u4sys_posix.alloc(size);
}
}  // namespace

void* operator new(size_t size) {
  g_new_calls++;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// g++ sees free() after a replaced operator new as a mismatch; here it is the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using AllocTest = ExprTest;

TEST_F(AllocTest, EvaluationAllocatesNothing) {
  put("NAME", "smith");
  put("BIRTH", "19880229");
  put("AMOUNT", "  -12.50");
  const char* texts[] = {"NAME",
                         "UPPER(NAME)+DTOS(BIRTH)",
                         "STR(AMOUNT,10,2)",
                         "AMOUNT",
                         "IIF(FLAG, DTOC(BIRTH+1), SUBSTR(NAME,2)-'x')",
                         "YEAR(BIRTH)*2 + RECNO()",
                         "TIME() + STR(DATE() - BIRTH)",
                         "RECCOUNT()"};
  std::vector<uint8_t*> codes;
  for (const char* t : texts) {
    uint8_t* code = nullptr;
    ASSERT_GT(e4parse(t, &code), 0) << t;
    codes.push_back(code);
  }
  g_counting_sys = u4sys_posix;
  g_counting_sys.alloc = counting_alloc;
  u4sys = &g_counting_sys;
  const long new_before = g_new_calls;
  int evaluated = 0;
  for (int round = 0; round < 1000; round++)
    for (uint8_t* code : codes) {
      evaluated += e4key(code) != nullptr;
      evaluated += e4value(code) != nullptr;
      evaluated += e4vary(code) != nullptr;
    }
  const long new_calls = g_new_calls - new_before;
  u4sys = &u4sys_posix;
  EXPECT_EQ(evaluated, 3000 * static_cast<int>(codes.size()));
  EXPECT_EQ(g_sys_allocs, 0);
  EXPECT_EQ(new_calls, 0);
  EXPECT_TRUE(rec.reports.empty());
  for (uint8_t* code : codes) u4free(code);
}

}  // namespace
