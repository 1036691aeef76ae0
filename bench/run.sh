#!/usr/bin/env bash
# Benchmarks, not tests.  Builds the shipped build type into build-bench/
# and measures korvelt against the floor, tr and a copy loop (bench/
# measure.py), then KORVELT.COM in DOSBox (bench/dosbox.sh).  Each goal is
# printed with its figure and "met" or "NOT MET".
#
#   bash bench/run.sh [--no-gib] [--runs N] [--names N] [--no-dos] [--no-linux]
#
#   --no-gib     leave out the 1 GiB files (they need about 6 GiB of disk)
#   --runs N     rounds of paired runs for each comparison (default 7)
#   --names N    names in the crowded directory (default 10000)
#   BENCH_DIR    where the work files go (default /tmp; its file system is
#                printed, since it decides much of the result)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
sizes=16,256,1024
runs=7
names=10000
dos=1
linux=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-gib) sizes=16,256 ;;
    --runs) runs=$2; shift ;;
    --names) names=$2; shift ;;
    --no-dos) dos=0 ;;
    --no-linux) linux=0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# The build type scripts/run.sh and the tests use: what is shipped.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELT_DOS=$([ $dos = 1 ] && echo ON || echo OFF) >/dev/null
targets=(korvelt conversion_bench baseline_bench spawn_bench)
[ $dos = 1 ] && targets+=(korvelt_com dosbox_helpers)
cmake --build "$build" -j4 --target "${targets[@]}" >/dev/null

# An 8.3 name, so that the emulated PC names every path by its own name.
work=$(mktemp -d "${BENCH_DIR:-/tmp}/KBXXXXXX")
trap 'rm -rf "$work"' EXIT

if [ $linux = 1 ]; then
  if [ "$sizes" = 16,256,1024 ]; then
    free_kib=$(df --output=avail -k "$work" | tail -1)
    if [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
      echo "less than 8 GiB free under $work: the 1 GiB files are left out"
      sizes=16,256
    fi
  fi
  python3 "$top/bench/measure.py" --build "$build" --work "$work" --sizes "$sizes" \
    --runs "$runs" --dir-names "$names"
fi
if [ $dos = 1 ]; then
  echo
  KORVELT_DOS_DIR="$build/dos" bash "$top/bench/dosbox.sh"
fi
