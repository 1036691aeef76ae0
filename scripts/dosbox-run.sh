#!/usr/bin/env bash
# Runs KORVELT.COM on FILE in a headless DOSBox and shows the screen it left.
#
#   scripts/dosbox-run.sh FILE
#
# FILE's directory is drive C: and FILE is converted in place; the work
# directory (TEMP) is a fresh temporary directory mounted as D:.  FILE's
# name must be a DOS 8.3 name.  KORVELT_DOS_DIR names the directory holding
# KORVELT.COM and SCRDUMP.COM (default build/dos, built when missing).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dos=${KORVELT_DOS_DIR:-$top/build/dos}
[ $# -eq 1 ] || { echo "usage: $0 FILE" >&2; exit 2; }
[ -f "$1" ] || { echo "$1: no such file" >&2; exit 2; }
dir=$(cd "$(dirname "$1")" && pwd)
name=$(basename "$1")
if ! printf '%s' "$name" | grep -Eq '^[^. ]{1,8}(\.[^. ]{1,3})?$'; then
  echo "$name: not a DOS 8.3 name" >&2
  exit 2
fi
[ -e "$dos/KORVELT.COM" ] && [ -e "$dos/SCRDUMP.COM" ] || bash "$top/scripts/build.sh"
command -v dosbox >/dev/null || { echo "dosbox is not installed (scripts/test-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/temp"
cp "$dos/KORVELT.COM" "$dos/SCRDUMP.COM" "$work/tools/"
cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cycles=fixed 200000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[autoexec]
@echo off
mount c "$dir"
mount d "$work/temp"
mount e "$work/tools"
set TEMP=D:
c:
cls
E:\\KORVELT.COM $name
E:\\SCRDUMP.COM D:\\SCREEN.DMP
exit
CONF
(cd "$work" && HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 300 dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1)
# The screen, without the dump's header line and without trailing blank rows.
tail -n +2 "$work/temp/SCREEN.DMP" | tr -d '\r' | sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
