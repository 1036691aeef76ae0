#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over tool/ and host/ with the
# DOS target's flags, and over the emulated PC (platform/emu, its headers
# included) with the Linux build's; fails on any finding.  Clang's own
# warnings count too, with two that g++ lacks for the DOS code: a global
# initialized at run time, or destroyed at exit, would need code that DOS
# start-up never runs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy is missing: scripts/test-deps.sh installs it" >&2
  exit 1
fi
mapfile -t flags < <(grep -v '^#' "$top/platform/dos/cxxflags.txt")
cd "$top"
set -o pipefail
# The counts of what it passed over in headers not ours are noise.
"$tidy" --quiet tool/*.cpp host/*.cpp -- "${flags[@]}" -Wglobal-constructors \
  -Wexit-time-destructors -I"$top" 2>&1 | { grep -v '^[0-9]* warnings\? generated\.$' || true; }
"$tidy" --quiet --header-filter='/platform/emu/[^/]*\.h$' platform/emu/*.cpp -- -std=c++17 \
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -I"$top" 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
