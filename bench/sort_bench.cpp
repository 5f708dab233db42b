// Micro-benchmark of the key sort alone: put and hand out N keys through the standard
// 64,512-byte arena (spooling to a "T4" file in a scratch directory when they do not
// fit), for the key lengths an index build sees. Keys repeat, as names in tables do.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/base.h"
#include "index/sort.h"

namespace {

std::vector<uint8_t> make_keys(int64_t n, int length) {
  std::mt19937 gen(20240611);  // fixed seed: the same keys every run
  std::vector<std::string> names;
  for (int i = 0; i < 5000; i++) {
    std::string s;
    int letters = 4 + static_cast<int>(gen() % 12);
    for (int j = 0; j < letters; j++) s += static_cast<char>('A' + gen() % 26);
    s.resize(static_cast<size_t>(length), ' ');
    names.push_back(s);
  }
  std::vector<uint8_t> keys;
  for (int64_t i = 0; i < n; i++) {
    const std::string& k = names[gen() % names.size()];
    keys.insert(keys.end(), k.begin(), k.end());
  }
  return keys;
}

void BM_Sort(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int length = static_cast<int>(state.range(1));
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / "sort_bench";
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  if (g_arena.size == 0) m4init(64512, 0, 65536);
  std::vector<uint8_t> keys = make_keys(n, length);
  int16_t runs = 0;
  for (auto _ : state) {
    runs = s4init(static_cast<int32_t>(n), static_cast<int16_t>(length), 4);
    if (runs < 0) {
      state.SkipWithError("no plan fits");
      break;
    }
    for (int64_t i = 0; i < n; i++) {
      int32_t record = static_cast<int32_t>(i + 1);
      s4put(keys.data() + i * length, &record);
    }
    uint8_t* item = nullptr;
    uint64_t sum = 0;
    while (s4get(&item) == 0 && item != nullptr) sum += item[0];
    benchmark::DoNotOptimize(sum);
  }
  s4free();
  state.counters["runs"] = runs;
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::current_path(old);
}

// In memory, 100,000 keys, and about the largest count the arena sorts for each length.
BENCHMARK(BM_Sort)
    ->Args({2000, 20})
    ->Args({100000, 8})
    ->Args({100000, 20})
    ->Args({100000, 35})
    ->Args({100000, 100})
    ->Args({600000, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
