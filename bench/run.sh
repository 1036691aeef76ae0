#!/usr/bin/env bash
# Benchmarks, not tests: the conversion pass alone and the whole korvelt
# run on generated CR LF files, side by side with tr, a baseline program
# and cp.  Prints times (best of the runs), peak memory and the ratios.
#
#   bash bench/run.sh [SIZES_MIB...]     (default: 16 256)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
runs=${BENCH_RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(16 256)

command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVELT_DOS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvelt conversion_bench baseline_bench >/dev/null

# An 8.3 name, so that the emulated PC names every path by its own name.
work=$(mktemp -d /tmp/KBXXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/TEMP"

# best_of LABEL SETUP COMMAND: runs SETUP (untimed) then COMMAND, $runs
# times; sets best (wall seconds) and peak (maximum resident KiB).
best_of() {
  local label=$1 setup=$2 command=$3 i t m
  best="" peak=0
  for ((i = 0; i < runs; i++)); do
    (cd "$work" && eval "$setup")
    sync
    local started ended
    started=$(date +%s%N)
    (cd "$work" && /usr/bin/time -f '%M' -o "$work/time.out" bash -c "$command" >/dev/null)
    ended=$(date +%s%N)
    t=$(awk "BEGIN{printf \"%.4f\", ($ended - $started) / 1e9}")
    read -r m <"$work/time.out"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  printf '  %-34s %8.3f s  %7d KiB\n' "$label" "$best" "$peak"
}

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
verdict() { if awk "BEGIN{exit !($1)}"; then echo "met"; else echo "NOT met"; fi; }

declare -A whole_time
for size in "${sizes[@]}"; do
  echo "== ${size} MiB CR LF file"
  yes $'KORVELT benchmark line: the quick brown fox jumps over the lazy dog 0123456789\r' |
    head -c $((size * 1024 * 1024)) >"$work/SOURCE.TXT"

  echo " conversion pass (open, filter, close on the emulated PC)"
  best_of "korvelt pass" "cp SOURCE.TXT IN.TXT; rm -f OUT.TXT" \
    "'$build/conversion_bench' '$work' IN.TXT OUT.TXT"
  pass=$best pass_peak=$peak
  best_of "tr -d '\\n'" "rm -f OUT.TR" "tr -d '\\n' < SOURCE.TXT > OUT.TR"
  tr=$best
  best_of "baseline (64 KiB, memchr)" "rm -f OUT.BL" "'$build/baseline_bench' SOURCE.TXT OUT.BL"
  base=$best
  cmp -s "$work/OUT.TXT" "$work/OUT.TR" || { echo "  the pass's output differs from tr's" >&2; exit 1; }
  cmp -s "$work/OUT.BL" "$work/OUT.TR" || { echo "  the baseline's output differs from tr's" >&2; exit 1; }
  echo "  pass / tr       = $(ratio "$pass" "$tr")   (goal < 1: $(verdict "$pass < $tr"))"
  echo "  pass / baseline = $(ratio "$pass" "$base")   (goal <= 1.5: $(verdict "$pass <= 1.5 * $base"))"
  echo "  pass peak       = ${pass_peak} KiB   (goal <= 16384: $(verdict "$pass_peak <= 16384"))"
  rm -f "$work/IN.TXT" "$work/OUT.TXT" "$work/OUT.TR" "$work/OUT.BL"

  echo " whole run, in place"
  best_of "korvelt T.TXT" "cp SOURCE.TXT T.TXT" \
    "TEMP='$work/TEMP' '$build/korvelt' T.TXT"
  whole=$best whole_peak=$peak
  whole_time[$size]=$whole
  tr -d '\n' <"$work/SOURCE.TXT" >"$work/EXPECTED"
  cmp -s "$work/T.TXT" "$work/EXPECTED" || { echo "  korvelt's result differs from tr's" >&2; exit 1; }
  [ -z "$(ls -A "$work/TEMP")" ] || { echo "  work files left in TEMP" >&2; exit 1; }
  best_of "tr -d '\\n' < f > t && mv t f" "cp SOURCE.TXT T2.TXT" \
    "tr -d '\\n' < T2.TXT > t && mv t T2.TXT"
  pipeline=$best
  best_of "cp" "rm -f COPY.TXT" "cp SOURCE.TXT COPY.TXT"
  copy=$best
  echo "  korvelt / tr pipeline = $(ratio "$whole" "$pipeline")   (goal <= 0.9: $(verdict "$whole <= 0.9 * $pipeline"))"
  echo "  korvelt / cp          = $(ratio "$whole" "$copy")"
  echo "  korvelt peak          = ${whole_peak} KiB   (goal <= 16384: $(verdict "$whole_peak <= 16384"))"
  rm -f "$work/T.TXT" "$work/T2.TXT" "$work/COPY.TXT" "$work/EXPECTED" "$work/SOURCE.TXT"
done

if [ ${#sizes[@]} -ge 2 ]; then
  small=${sizes[0]} large=${sizes[${#sizes[@]} - 1]}
  echo "== growth: whole run ${large} MiB / ${small} MiB = $(ratio "${whole_time[$large]}" "${whole_time[$small]}")" \
    "(size ratio $(ratio "$large" "$small"))"
fi
