#!/usr/bin/env bash
# Builds korvelt (and KORVELT.COM) into build/, with the tests when
# GoogleTest is there (scripts/test-deps.sh installs it).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
tests=OFF
[ -e /usr/include/gtest/gtest.h ] && tests=ON
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELT_TESTS=$tests >/dev/null
cmake --build "$top/build" -j"$(nproc)" >/dev/null
