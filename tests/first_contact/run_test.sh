#!/usr/bin/env bash
# The README's run command as a newcomer meets it, on the built korvelt:
# with no file, scripts/run.sh converts a copy of the shipped sample and
# shows its bytes before and after, leaving the sample as it was and no
# file behind; with files, it converts those.
#
#   tests/first_contact/run_test.sh KORVELT
set -eu
korvelt=$(realpath "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
sample=$top/samples/NOTES.TXT
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The sample is DOS text as korvelt wants it: every line feed after a CR,
# no NUL, a byte 26 only as its last byte.
cp "$sample" "$scratch/sample.before"
bytes=$(od -An -v -tu1 "$sample" | tr -s ' \n' '\n\n' | grep .)
[ -n "$bytes" ] || fail "the sample is empty"
awk 'NR > 1 && $1 == 10 && prev != 13 { exit 1 } $1 == 0 { exit 1 } { prev = $1 }' <<<"$bytes" ||
  fail "the sample holds a bare line feed or a NUL"
[ "$(grep -c '^26$' <<<"$bytes")" -le 1 ] && { ! grep -q '^26$' <<<"$bytes" || [ "$(tail -n 1 <<<"$bytes")" = 26 ]; } ||
  fail "the sample has a byte 26 before its end"
grep -qx 10 <<<"$bytes" || fail "the sample has no line end to convert"

mkdir -m 700 "$scratch/temp" "$scratch/tmp"
status=0
out=$(cd "$scratch" && TMPDIR=$scratch/tmp TEMP=$scratch/temp KORVELT_PROGRAM=$korvelt \
  bash "$top/scripts/run.sh" 2>&1) || status=$?
[ "$status" = 0 ] || fail "run.sh with no file: exit status $status"
[[ $out == *"$(od -c "$sample")"* ]] || fail "run.sh does not show the sample's bytes"
[[ $out == *"$(tr -d '\n\032' <"$sample" | od -c)"* ]] || fail "run.sh does not show the converted bytes"
[[ $out == *"Original file NOTES.TXT has been modified."* ]] || fail "no console text"
[ "$failures" = 0 ] || printf 'run.sh printed:\n%s\n' "$out" >&2
cmp -s "$sample" "$scratch/sample.before" || fail "run.sh changed the sample itself"
[ -z "$(ls -A "$scratch/tmp" "$scratch/temp" | grep -v ':$' | grep .)" ] ||
  fail "files left: $(ls -AR "$scratch/tmp" "$scratch/temp")"

# With files, those are converted, and nothing else is shown around them.
mkdir "$scratch/mine"
printf 'a\r\nb\r\n' >"$scratch/mine/A.TXT"
printf 'c\r\n' >"$scratch/mine/B.TXT"
status=0
out=$(cd "$scratch/mine" && TEMP=$scratch/temp KORVELT_PROGRAM=$korvelt \
  bash "$top/scripts/run.sh" A.TXT B.TXT 2>&1) || status=$?
[ "$status" = 0 ] || fail "run.sh A.TXT B.TXT: exit status $status: $out"
cmp -s "$scratch/mine/A.TXT" <(printf 'a\rb\r') || fail "A.TXT not converted"
cmp -s "$scratch/mine/B.TXT" <(printf 'c\r') || fail "B.TXT not converted"
[[ $out != *"samples/NOTES.TXT"* ]] || fail "run.sh with files showed the sample: $out"

[ "$failures" = 0 ] && echo "first contact: all checks passed"
exit $((failures > 0))
