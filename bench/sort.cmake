# Micro-benchmark of the key sort (built when Google Benchmark is installed).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(sort_bench ${CMAKE_CURRENT_SOURCE_DIR}/sort_bench.cpp)
  target_link_libraries(sort_bench PRIVATE engine benchmark::benchmark)
endif()
