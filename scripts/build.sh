#!/usr/bin/env bash
# Builds korvelt (and KORVELT.COM) into build/, with the tests when
# GoogleTest is there (scripts/test-deps.sh installs it), showing make's
# progress; with target names, only those (scripts/build.sh korvelt).
set -eu -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
tests=OFF
[ -e /usr/include/gtest/gtest.h ] && tests=ON
[ -e "$top/build/CMakeCache.txt" ] || echo "Configuring the build in $top/build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELT_TESTS=$tests \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# Each file built is shown as make numbers it; targets already up to date
# are not, so a build with nothing to do is silent.
cmake --build "$top/build" -j"$(nproc)" "${targets[@]}" |
  { grep --line-buffered -v -e '^\[ *[0-9]*%\] Built target ' -e '^Consolidate compiler generated' || true; }
