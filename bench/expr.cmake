# Micro-benchmark of expression evaluation: nanoseconds per e4key of typical index
# expressions. Built only when Google Benchmark is installed.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_expr ${CMAKE_CURRENT_SOURCE_DIR}/expr_bench.cpp)
  target_link_libraries(bench_expr PRIVATE engine benchmark::benchmark)
  set_target_properties(bench_expr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
else()
  message(STATUS "Google Benchmark not found: bench_expr is not built")
endif()
