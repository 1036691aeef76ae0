#!/usr/bin/env bash
# The emulated PC is the machine and nothing else: it includes nothing of
# korvelt's (platform/linux), reads none of korvelt's host environment
# variables, takes no lock and sets no signal handler; korvelt reaches the
# machine through platform/emu/emu.h alone.  Fails naming what crosses.
# Usage: check-seam.sh [TOP]
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
status=0
crossing() {
  echo "$1:" >&2
  echo "$2" >&2
  status=1
}
found=$(grep -n '#include "platform/linux/' platform/emu/*.cpp platform/emu/*.h || true)
[ -z "$found" ] || crossing "the emulated PC includes korvelt's headers" "$found"
found=$(grep -nE '\b(getenv|secure_getenv|sigaction|signal|sigprocmask|flock|lockf)\s*\(' \
  platform/emu/*.cpp platform/emu/*.h || true)
[ -z "$found" ] || crossing "the emulated PC reads the environment, locks or sets signals" "$found"
found=$(grep -n '#include "platform/emu/' platform/linux/*.cpp platform/linux/*.h |
  grep -v '"platform/emu/emu.h"' || true)
[ -z "$found" ] || crossing "korvelt reaches into the emulated PC past emu.h" "$found"
exit $status
