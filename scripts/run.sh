#!/usr/bin/env bash
# Builds korvelt if needed and runs it.
#
#   scripts/run.sh FILE...   converts each FILE in place (any korvelt arguments)
#   scripts/run.sh           converts a copy of samples/NOTES.TXT and shows
#                            its bytes before and after
#
# KORVELT_PROGRAM names a korvelt to run instead of building one (the
# tests run this script on the program they built).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
korvelt=${KORVELT_PROGRAM:-}
if [ -z "$korvelt" ]; then
  # All that `cmake --install build` installs, so that it works next.
  bash "$top/scripts/build.sh" korvelt_installable >&2
  korvelt=$top/build/korvelt
fi
case $korvelt in /*) ;; */*) korvelt=$PWD/$korvelt ;; esac
[ $# -eq 0 ] || exec "$korvelt" "$@"

# The copy's directory has an 8.3 name, so that DOS shows its path as it is.
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$top/samples/NOTES.TXT" "$dir/NOTES.TXT"
echo "A copy of samples/NOTES.TXT in $dir, with DOS line ends (\\r \\n):"
od -c "$dir/NOTES.TXT"
echo
echo "\$ korvelt NOTES.TXT"
status=0
(cd "$dir" && "$korvelt" NOTES.TXT) || status=$?
echo
echo "korvelt's exit status: $status.  The copy now, each line ending in \\r alone:"
od -c "$dir/NOTES.TXT"
echo
echo "Your own files: bash scripts/run.sh FILE...  (or build/korvelt FILE...)"
exit "$status"
