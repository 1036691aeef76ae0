#!/usr/bin/env bash
# The installed desktop entry on a real desktop: an X server (Xvfb) and a
# real terminal emulator (xterm), the entry launched on two files as a
# file manager launches it (gio launch, GLib's own launcher), a key sent
# to the window that waits, and then: both files converted, nothing left
# in the work directory, and the closing messages on the terminal (its
# own log of what it showed) before the window closed.
#
#   tests/desktop/desktop_test.sh BUILD_DIR
set -eu
build=$(realpath "$1")
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in Xvfb xterm xdotool gio; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/test-deps.sh)" >&2; exit 1; }
done

# Installed as a user installs it, into a prefix that the desktop's
# search paths then name.
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; exit 1; }
entry=$scratch/prefix/share/applications/korvelt.desktop
[ -f "$entry" ] || { echo "FAIL: cmake --install put no desktop entry in share/applications" >&2; exit 1; }

# An X server of the test's own, on a display number it picks itself.
exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 3>"$scratch/display" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { cat "$scratch/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$scratch/display")

# The files, the work directory, and xterm's log of what it shows.
mkdir -p "$scratch/files" "$scratch/temp" "$scratch/home"
printf 'first\r\nfile\r\n' >"$scratch/files/ONE.TXT"
printf 'second\r\n' >"$scratch/files/TWO.TXT"
cat >"$scratch/xterm.resources" <<EOF
XTerm*logging: true
XTerm*logFile: $scratch/xterm.log
EOF

# The terminal a Debian desktop offers first is x-terminal-emulator: here
# it is xterm, whatever else the machine has.
mkdir -p "$scratch/bin"
ln -s "$(command -v xterm)" "$scratch/bin/x-terminal-emulator"

# As a file manager does: the entry, with the two files it was given.
(cd "$scratch/files" && env HOME="$scratch/home" XDG_DATA_DIRS="$scratch/prefix/share:/usr/share" \
  PATH="$scratch/bin:$scratch/prefix/bin:$PATH" TEMP="$scratch/temp" \
  XENVIRONMENT="$scratch/xterm.resources" \
  gio launch "$entry" "$scratch/files/ONE.TXT" "$scratch/files/TWO.TXT" \
  >"$scratch/gio.log" 2>&1) || fail "gio launch: $(cat "$scratch/gio.log")"

# The window waits for its key, saying so, with both runs' messages above.
prompt="press any key (or Enter) to close"
for _ in $(seq 300); do
  grep -qF "$prompt" "$scratch/xterm.log" 2>/dev/null && break
  sleep 0.1
done
grep -qF "$prompt" "$scratch/xterm.log" 2>/dev/null ||
  fail "the window never asked for a key; it showed: $(cat -v "$scratch/xterm.log" 2>/dev/null)"
window=$(xdotool search --class xterm | head -n 1)
[ -n "$window" ] || fail "no xterm window is open while korvelt waits"
for f in ONE.TXT TWO.TXT; do
  grep -qF "Original file $f has been modified." "$scratch/xterm.log" ||
    fail "the window did not show $f's closing messages"
done
grep -qF "korvelt: ONE.TXT: converted" "$scratch/xterm.log" 2>/dev/null ||
  grep -qF "korvelt: $scratch/files/ONE.TXT: converted" "$scratch/xterm.log" ||
  fail "the window did not show the summary"

# Still there a moment later: it waits for the key, not for a clock.
sleep 0.5
[ -n "$(xdotool search --class xterm)" ] || fail "the window closed before its key"

# The key, as the person at the window types it; then the window goes.
[ -z "$window" ] || xdotool windowfocus --sync "$window" key Return
for _ in $(seq 100); do
  [ -z "$(xdotool search --class xterm 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(xdotool search --class xterm 2>/dev/null)" ] || fail "the window stayed after the key"

cmp -s "$scratch/files/ONE.TXT" <(printf 'first\rfile\r') || fail "ONE.TXT not converted"
cmp -s "$scratch/files/TWO.TXT" <(printf 'second\r') || fail "TWO.TXT not converted"
[ -z "$(ls -A "$scratch/temp")" ] || fail "left in the work directory: $(ls -A "$scratch/temp")"

[ "$failures" = 0 ] && echo "desktop entry: all checks passed"
exit $((failures > 0))
