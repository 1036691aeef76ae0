#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the tree; fails on any
# finding.  tool/, host/ and platform/dos are read with the DOS target's
# flags, and clang's own warnings count too, with two that g++ lacks for
# the DOS code: a global initialized at run time, or destroyed at exit,
# would need code that DOS start-up never runs.  The emulated PC
# (platform/emu, its test bench too), the table of host calls and its bench
# (platform/host_calls*.cpp) and the Linux program around it (linux/) are
# read with the Linux build's flags.  The files go to clang-tidy side by
# side, one process a processor.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy is missing: scripts/test-deps.sh installs it" >&2
  exit 1
fi
jobs=$(nproc)
mapfile -t flags < <(grep -v '^#' "$top/platform/dos/cxxflags.txt")
cd "$top"
set -o pipefail
status=0
# The counts of what it passed over in headers not ours are noise.
quiet() { grep -v '^[0-9]* warnings\? generated\.$' || true; }
printf '%s\n' tool/*.cpp host/*.cpp platform/dos/*.cpp |
  xargs -P"$jobs" -I{} "$tidy" --quiet {} -- "${flags[@]}" -Wglobal-constructors \
    -Wexit-time-destructors -I"$top" 2>&1 | quiet || status=1
# KORVELT_VERSION as the build gives it to linux/front_end.cpp.
printf '%s\n' platform/emu/*.cpp platform/emu/bench/*.cpp platform/host_calls*.cpp linux/*.cpp |
  xargs -P"$jobs" -I{} "$tidy" --quiet {} -- -std=c++17 -Wall -Wextra -Wshadow -Wconversion \
    -Wsign-conversion -DKORVELT_VERSION='"0"' -I"$top" 2>&1 | quiet || status=1
exit $status
