# Benchmarks (not tests): bash bench/run.sh builds and runs them.
add_executable(conversion_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/conversion_bench.cpp)
target_link_libraries(conversion_bench korvelt_pc)
add_executable(baseline_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/baseline.cpp)
