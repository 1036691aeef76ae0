#!/usr/bin/env bash
# Compiles every file of tool/ and host/ as the DOS target does, so that a
# hosted-only habit fails here long before the DOS build is tried.
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for f in "$top"/tool/*.cpp "$top"/host/*.cpp; do
  [ -e "$f" ] || continue
  if ! g++ -m16 -Os -std=c++17 -ffreestanding -fno-pie -fno-exceptions -fno-rtti -nostdlib \
       -fno-asynchronous-unwind-tables -Wall -Wextra \
       -I"$top" -c "$f" -o "$out/$(basename "$f").o"; then
    echo "not freestanding: $f"
    status=1
  fi
done
exit $status
