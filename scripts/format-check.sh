#!/usr/bin/env bash
# Fails on any C++ file of the tree that is not in the project's
# clang-format style (.clang-format); `clang-format -i FILE` mends it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r f; do
    [ -e "$f" ] && files+=("$f")
  done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  while IFS= read -r f; do files+=("$f"); done < <(
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "not formatted: run clang-format -i on the files above" >&2
  exit 1
fi
