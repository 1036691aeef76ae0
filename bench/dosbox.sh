#!/usr/bin/env bash
# KORVELT.COM in DOSBox: its conversion pass against FLOOR.COM (bench/
# floor.S), counted in BIOS ticks inside the emulated machine, and the
# .COM's size and memory.
#
#   bench/dosbox.sh [MIB]    the file's size, default 8
#
#   DOSBOX_CYCLES   DOSBox's cycles, default "fixed 20000": a fixed speed, so
#                   that a tick stands for a fixed count of instructions
#   DOSBOX_CORE     default normal
#   BENCH_RUNS      sessions of each program, interleaved, default 3
#   KORVELT_DOS_DIR holds KORVELT.COM, TICKS.COM and KORVELT.COM.elf.map
#                   (default build/dos)
#
# DOSBox does the file I/O outside the emulated processor, so ticks measure
# the programs' own code.  TICKS.COM reads 0040:006Ch before and after the
# program in the same session.  A KORVELT run holds two COPY commands of
# its step scripts besides the pass; their ticks, measured on their own,
# are printed and taken off.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dos=${KORVELT_DOS_DIR:-$top/build/dos}
mib=${1:-8}
cycles=${DOSBOX_CYCLES:-fixed 20000}
core=${DOSBOX_CORE:-normal}
runs=${BENCH_RUNS:-3}
command -v dosbox >/dev/null || { echo "dosbox is not installed (scripts/test-deps.sh)" >&2; exit 1; }
for f in KORVELT.COM TICKS.COM KORVELT.COM.elf.map; do
  [ -e "$dos/$f" ] || { echo "$dos/$f is missing: build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/TMP"
cp "$dos/KORVELT.COM" "$dos/TICKS.COM" "$work/c/"
gcc -m32 -c "$top/bench/floor.S" -o "$work/floor.o"
ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start -o "$work/c/FLOOR.COM" "$work/floor.o"
python3 "$top/bench/make_input.py" text $((mib << 20)) "$work/SOURCE"
tr -d '\n' <"$work/SOURCE" >"$work/EXPECTED"

# session LINES...: one DOSBox session with a fresh F.TXT; prints the ticks
# between the first and the last TICKS line.
session() {
  {
    printf '[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n'
    printf "[cpu]\ncore=%s\ncycles=%s\n[mixer]\nnosound=true\n" "$core" "$cycles"
    printf '[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n'
    printf '[autoexec]\n@echo off\nmount c "%s"\nc:\nset TEMP=C:\\TMP\n' "$work/c"
    printf 'TICKS > T0.TXT\n'
    printf '%s\n' "$@"
    printf 'TICKS > T1.TXT\nexit\n'
  } >"$work/dosbox.conf"
  cp "$work/SOURCE" "$work/c/F.TXT"
  rm -f "$work/c/G.TXT" "$work/c/H.TXT"
  (cd "$work" && HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 5 1800 dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1)
  echo $(($(tr -d '\r' <"$work/c/T1.TXT") - $(tr -d '\r' <"$work/c/T0.TXT")))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1{lo=$1} {hi=$1} END{printf "%s..%s", lo, hi}'; }

k=() l=() s=() c=()
for ((i = 0; i < runs; i++)); do
  # The order turns from round to round.
  for which in $(printf 'k\nl\ns\nc\n' | tail -n +$((i % 4 + 1)); printf 'k\nl\ns\nc\n' | head -n $((i % 4))); do
    case $which in
      k) k+=("$(session 'KORVELT F.TXT > NUL')")
         cmp -s "$work/c/F.TXT" "$work/EXPECTED" || { echo "KORVELT.COM's result is wrong" >&2; exit 1; } ;;
      l) l+=("$(session 'FLOOR L')")
         cmp -s "$work/c/G.TXT" "$work/EXPECTED" || { echo "FLOOR L's result is wrong" >&2; exit 1; } ;;
      s) s+=("$(session 'FLOOR S')")
         cmp -s "$work/c/G.TXT" "$work/EXPECTED" || { echo "FLOOR S's result is wrong" >&2; exit 1; } ;;
      c) c+=("$(session 'COPY F.TXT H.TXT > NUL' 'COPY H.TXT F.TXT > NUL')") ;;
    esac
  done
done

km=$(median "${k[@]}") lm=$(median "${l[@]}") sm=$(median "${s[@]}") cm=$(median "${c[@]}")
floor=$((lm < sm ? lm : sm))
pass=$((km - cm))
echo "== KORVELT.COM in DOSBox ($core core, cycles $cycles), ${mib} MiB of CR LF text, $runs sessions each"
echo "    KORVELT F.TXT, whole run         $km ticks [$(spread "${k[@]}")]"
echo "    its two COPY commands alone      $cm ticks [$(spread "${c[@]}")]"
echo "    KORVELT.COM's conversion pass    $pass ticks"
echo "    FLOOR L (lodsb / stosb loop)     $lm ticks [$(spread "${l[@]}")]"
echo "    FLOOR S (repne scasb, rep movsd) $sm ticks [$(spread "${s[@]}")]"
ratio=$(awk "BEGIN{printf \"%.2f\", $pass / ($floor > 0 ? $floor : 1)}")
met=$(awk "BEGIN{print ($pass <= 1.15 * $floor) ? \"met\" : \"NOT MET\"}")
echo "    goal: KORVELT.COM's pass / the faster floor <= 1.15      $ratio   $met"

size=$(stat -c %s "$dos/KORVELT.COM")
paragraphs=$(($(awk '/__image_paragraphs = /{print $1}' "$dos/KORVELT.COM.elf.map")))
zeros=$(python3 -c "import re,sys; d=open(sys.argv[1],'rb').read(); print(max((len(m.group()) for m in re.finditer(b'\0+', d)), default=0))" "$dos/KORVELT.COM")
echo "== KORVELT.COM's size"
echo "    file: $size bytes; longest run of zero bytes in it: $zeros"
echo "    memory: $paragraphs paragraphs ($((paragraphs * 16)) bytes, the PSP, the uninitialized data and the stack included)"
echo "    goal: the text store's 4 KB of zeros not in the file   $([ "$zeros" -lt 4096 ] && echo met || echo NOT MET)"
