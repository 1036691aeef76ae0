#!/usr/bin/env bash
# The README's first two commands on a fresh copy of the tree: after
# `bash scripts/run.sh`, `cmake --install build` installs every file.
#
#   tests/first_contact/install_test.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The tree as a clone has it: what git tracks, and no build.
mkdir "$scratch/tree"
(cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$scratch/tree") ||
  { echo "cannot copy the tree" >&2; exit 1; }
[ -e "$top/../shared" ] && ln -s "$top/../shared" "$scratch/shared"
tree=$scratch/tree
(cd "$tree" && bash scripts/run.sh >"$scratch/run.log" 2>&1) || fail "run.sh: $(tail -n 5 "$scratch/run.log")"
cmake --install "$tree/build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install after run.sh: $(tail -n 5 "$scratch/install.log")"
for f in bin/korvelt share/man/man1/korvelt.1.gz share/doc/korvelt/copyright \
  share/doc/korvelt/changelog.gz; do
  [ -e "$scratch/prefix/$f" ] || fail "not installed: $f"
done
[ "$failures" = 0 ] && echo "install after run.sh: all checks passed"
exit $((failures > 0))
