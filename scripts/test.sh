#!/usr/bin/env bash
# What CI runs: the format and tidy checks, then everything built with
# warnings as errors and every test run: the plain build (DOSBox tests
# included; the unit and end-to-end tests once more, each binary whole
# and shuffled), then the sanitizer build.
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
# ctest gives each test a process of its own; the tests must also pass
# all in one process, in any order: --gtest_random_seed=N repeats one.
for binary in unit_tests e2e_tests; do
  seed=$((RANDOM % 99999 + 1))
  echo "$binary whole, shuffled with seed $seed"
  (cd "$top/build" && "./$binary" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1)
done

cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKORVELT_SANITIZE=ON -DKORVELT_DOS=OFF \
  -DKORVELT_WERROR=ON -DKORVELT_TESTS=ON
cmake --build "$top/build-sanitize" -j"$jobs"
(cd "$top/build-sanitize" && ctest --output-on-failure -j"$jobs")
