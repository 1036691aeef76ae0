#!/usr/bin/env bash
# Converts a 1 MiB CR LF file with KORVELT.COM against DOSBox's own COPY of
# the same file.
#
#   bench/dosbox-copy.sh [CYCLES]   CYCLES: DOSBox's cycles, default "fixed 200000"
#                                   (DOSBOX_CORE picks the core, default normal)
#
# A fixed speed, because "max" starts slow and ramps up during a session.
# DOSBox's COPY is built into the emulator and costs no emulated time, so
# the BIOS tick count (TICKS.COM) cannot time it.  The figure is host wall
# clock instead: the best of three sessions each, with an empty session's
# time taken off (and COPY run 20 times in its session).  The ticks of KORVELT's own session are shown beside it.
#
# KORVELT_DOS_DIR names the directory holding KORVELT.COM and TICKS.COM
# (default build/dos, built by scripts/build.sh when missing).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dos=${KORVELT_DOS_DIR:-$top/build/dos}
cycles=${1:-fixed 200000}
core=${DOSBOX_CORE:-normal}
if [ ! -e "$dos/KORVELT.COM" ] || [ ! -e "$dos/TICKS.COM" ]; then
  bash "$top/scripts/build.sh"
fi
command -v dosbox >/dev/null || { echo "dosbox is not installed (scripts/test-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/TMP"
cp "$dos/KORVELT.COM" "$dos/TICKS.COM" "$work/c/"
# 1 MiB of 64-byte lines: 62 characters and CR LF.
python3 - "$work" <<'PY'
import sys
line = bytes(33 + (i % 90) for i in range(62)) + b"\r\n"
data = line * (1048576 // len(line))
open(sys.argv[1] + "/SOURCE", "wb").write(data)
open(sys.argv[1] + "/EXPECTED", "wb").write(data.replace(b"\n", b""))
PY

# Runs one session with the given autoexec lines; prints its wall time.
session() {
  {
    printf '[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n'
    printf "[cpu]\ncore=%s\ncycles=%s\n[mixer]\nnosound=true\n" "$core" "$cycles"
    printf '[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n'
    printf '[autoexec]\n@echo off\nmount c "%s"\nc:\nset TEMP=C:\\TMP\n' "$work/c"
    printf '%s\n' "$@"
    printf 'exit\n'
  } > "$work/dosbox.conf"
  cp "$work/SOURCE" "$work/c/F.TXT"
  rm -f "$work/c/G.TXT"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 5 900 dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1)
  end=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $end - $start}"
}

best() {  # best of three sessions
  local b="" t
  for _ in 1 2 3; do
    t=$(session "$@")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}

empty=$(best "rem")
# COPY takes about a millisecond: 20 of them in a session, for a figure
# above the noise of the session's own start.
copies=()
for _ in $(seq 20); do copies+=("copy F.TXT G.TXT > nul"); done
copy=$(best "${copies[@]}")
cmp -s "$work/c/G.TXT" "$work/SOURCE" || { echo "COPY's result is wrong" >&2; exit 1; }
korvelt=$(best "TICKS > T0.TXT" "KORVELT F.TXT > nul" "TICKS > T1.TXT")
cmp -s "$work/c/F.TXT" "$work/EXPECTED" || { echo "KORVELT.COM's result is wrong" >&2; exit 1; }
ticks=$(( $(tr -d '\r' < "$work/c/T1.TXT") - $(tr -d '\r' < "$work/c/T0.TXT") ))

copy_net=$(awk "BEGIN{v=($copy-$empty)/20; printf \"%.4f\", v < 0.0001 ? 0.0001 : v}")
korvelt_net=$(awk "BEGIN{v=$korvelt-$empty; printf \"%.3f\", v < 0.001 ? 0.001 : v}")
echo "cycles, core:        $cycles, $core"
echo "empty session:       ${empty} s"
echo "COPY, 1 MiB:         ${copy_net} s"
echo "KORVELT.COM, 1 MiB:  ${korvelt_net} s ($ticks BIOS ticks emulated; its step scripts COPY the file twice)"
echo "ratio:               $(awk "BEGIN{printf \"%.1f\", $korvelt_net/$copy_net}") (KORVELT.COM / COPY)"
echo "KORVELT.COM:         $(stat -c %s "$dos/KORVELT.COM") bytes"
