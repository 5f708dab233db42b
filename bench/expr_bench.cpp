// Micro-benchmark: time of one e4key evaluation of typical index expressions over a
// record of a small table (character, date and numeric fields).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "expr/expr.h"
#include "table/table.h"

namespace {

// Builds the table on the first call and returns the same handle afterwards; a failed open leaves
// the handle negative, so the next call tries again.
int16_t open_table() {
  static int16_t handle = -1;
  if (handle >= 0) return handle;
  // NAME C20, BIRTH D8, AMOUNT N12.2: header, three descriptors, terminator, one record.
  std::string b(32, '\0');
  b[0] = 3;
  b[4] = 1;
  // Header length 32 + 96 + 1 = 129 fits this low byte, the high byte staying 0; that holds up to
  // six fields (225), while seven give 257.
  b[8] = static_cast<char>(32 + 3 * 32 + 1);
  struct F {
    const char* name;
    char type;
    int length, decimals;
  } fields[] = {{"NAME", 'C', 20, 0}, {"BIRTH", 'D', 8, 0}, {"AMOUNT", 'N', 12, 2}};
  for (const auto& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    b += d;
  }
  b += '\x0D';
  // One deletion mark, then 20 + 8 + 12 field bytes: 41 in all, so the padding must match the
  // lengths above.
  b += " Margaret Hamilton   19361117    -1234.56";
  auto dir = std::filesystem::temp_directory_path() / ("expr_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "PEOPLE.DBF").string();
  std::ofstream(file, std::ios::binary) << b;
  handle = d4open(file.c_str());
  // The file can go before the record is set, because the buffer is filled from b below.
  std::filesystem::remove_all(dir);
  if (handle >= 0) {
    TableState* t = d3table(handle);
    std::memcpy(t->record, b.data() + b.size() - t->record_length, t->record_length);
  }
  return handle;
}

// The table is opened before parsing because the expressions name its fields; parsing stays
// outside the timed loop.
void key(benchmark::State& state, const char* text) {
  if (open_table() < 0) {
    state.SkipWithError("table not opened");
    return;
  }
  uint8_t* code = nullptr;
  if (e4parse(text, &code) < 0) {
    state.SkipWithError("expression not compiled");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e4key(code));
  u4free(code);
}

BENCHMARK_CAPTURE(key, name, "NAME");
BENCHMARK_CAPTURE(key, upper_name_dtos_birth, "UPPER(NAME)+DTOS(BIRTH)");
BENCHMARK_CAPTURE(key, str_amount, "STR(AMOUNT,10,2)");
BENCHMARK_CAPTURE(key, amount, "AMOUNT");

}  // namespace

BENCHMARK_MAIN();
