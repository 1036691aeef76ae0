# Benchmarks (not tests): bash bench/run.sh builds and runs them.
add_executable(conversion_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/conversion_bench.cpp)
target_link_libraries(conversion_bench korvelt_bench)
add_executable(baseline_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/baseline.cpp)
# Static, so that its own small peak is all a child's peak inherits.
add_executable(spawn_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/spawn.cpp)
target_link_options(spawn_bench PRIVATE -static)
