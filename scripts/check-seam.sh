#!/usr/bin/env bash
# The emulated PC is the machine and nothing else: it includes nothing of
# korvelt's, reads none of korvelt's host environment variables, takes no
# lock and sets no signal handler, and knows nothing of its test bench;
# the bench (platform/emu/bench.h and bench/) includes nothing of korvelt's;
# korvelt reaches the machine through platform/emu/emu.h alone, and
# neither korvelt nor the machine includes a test bench (the machine's, or
# the host call table's, platform/host_calls_bench.h).  Given the korvelt
# binary too, fails where it carries any function of either bench.
# Fails naming what crosses.
# Usage: check-seam.sh [TOP [KORVELT_BINARY]]
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
binary=${2:-}
cd "$top"
front=linux
machine=(platform/emu/*.cpp platform/emu/*.h)
status=0
crossing() {
  echo "$1:" >&2
  echo "$2" >&2
  status=1
}
product=()
for f in "${machine[@]}"; do
  [ "$f" = platform/emu/bench.h ] || product+=("$f")
done
found=$(grep -n "#include \"$front/" "${machine[@]}" platform/emu/bench/*.cpp || true)
[ -z "$found" ] || crossing "the emulated PC or its bench includes korvelt's headers" "$found"
found=$(grep -nE '\b(getenv|secure_getenv|sigaction|signal|sigprocmask|flock|lockf)\s*\(' \
  "${machine[@]}" platform/emu/bench/*.cpp || true)
[ -z "$found" ] || crossing "the emulated PC reads the environment, locks or sets signals" "$found"
found=$(grep -nE '#include "platform/(emu/bench|host_calls_bench)' "${product[@]}" \
  platform/host_calls.* "$front"/*.cpp "$front"/*.h || true)
[ -z "$found" ] || crossing "the machine or korvelt reaches into a test bench" "$found"
found=$(grep -n '#include "platform/emu/' "$front"/*.cpp "$front"/*.h |
  grep -v '"platform/emu/emu.h"' || true)
[ -z "$found" ] || crossing "korvelt reaches into the emulated PC past emu.h" "$found"
# Every function a bench header declares, as nm spells it in its namespace.
bench_functions() {
  grep -oE '^[a-zA-Z_][a-zA-Z_0-9:<>&* ]* \**&?([a-z_0-9]+)\(' "$1" |
    sed -E 's/.*[ *&]([a-z_0-9]+)\($/\1/' | sort -u | paste -sd'|'
}
if [ -n "$binary" ]; then
  for bench in emu:platform/emu/bench.h host_calls:platform/host_calls_bench.h; do
    names=$(bench_functions "${bench#*:}")
    [ -n "$names" ] || crossing "no function found in ${bench#*:}" "(the check reads none)"
    found=$(nm -C "$binary" | grep -E " ${bench%%:*}::($names)\(" || true)
    [ -z "$found" ] || crossing "korvelt carries the test bench of ${bench#*:}" "$found"
  done
fi
exit $status
