#!/usr/bin/env bash
# What CI runs: the format and tidy checks, then everything built with
# warnings as errors and every test run: the plain build (DOSBox tests
# included), then the sanitizer build.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$top/scripts/test-deps.sh"

bash "$top/scripts/format-check.sh"
bash "$top/scripts/tidy.sh"

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELT_WERROR=ON \
  -DKORVELT_TESTS=ON
cmake --build "$top/build" -j"$jobs"
# The benchmarks are not run here, but they are built, warnings and all.
cmake --build "$top/build" -j"$jobs" --target conversion_bench baseline_bench spawn_bench
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKORVELT_SANITIZE=ON -DKORVELT_DOS=OFF \
  -DKORVELT_WERROR=ON -DKORVELT_TESTS=ON
cmake --build "$top/build-sanitize" -j"$jobs"
(cd "$top/build-sanitize" && ctest --output-on-failure -j"$jobs")
