#!/usr/bin/env bash
# Compiles every file of tool/ and host/ as the DOS target does, so that a
# hosted-only habit fails here long before the DOS build is tried.
# Usage: check-freestanding.sh [TOP [EXTRA-FLAG...]]  (CI adds -Werror)
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
shift || true
mapfile -t flags < <(grep -v '^#' "$top/platform/dos/cxxflags.txt")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for f in "$top"/tool/*.cpp "$top"/host/*.cpp; do
  [ -e "$f" ] || continue
  if ! g++ "${flags[@]}" "$@" -I"$top" -c "$f" -o "$out/$(basename "$f").o"; then
    echo "not freestanding: $f"
    status=1
  fi
done
exit $status
