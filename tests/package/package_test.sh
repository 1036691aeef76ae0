#!/usr/bin/env bash
# korvelt installed and packaged: `cmake --install` into a scratch prefix
# and the Debian package installed by dpkg into a scratch root, each checked
# for its files and run on a CR LF file; the package passes lintian and is
# built with the distribution's hardening.
#
#   tests/package/package_test.sh BUILD_DIR VERSION WITH_DOS(0|1) FORTIFIED(0|1)
#
# FORTIFIED is 0 for a build whose C library calls are not the checked
# ones: a sanitizer build, or one without the optimizer.
set -eu
build=$1 version=$2 with_dos=$3 fortified=${4:-1}
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs an installed korvelt on a fresh CR LF file; checks the bytes, the
# exit status, the version and the usage screen against the built program.
check_runs() {
  local bin=$1 where=$2
  [ -x "$bin" ] || { fail "$where: no executable korvelt"; return; }
  local out
  out=$("$bin" --version) || fail "$where: --version failed"
  [ "$(head -n 1 <<<"$out")" = "korvelt $version" ] || fail "$where: --version printed '$out'"
  grep -q '^Copyright (C) [0-9]* KORVELT developers' <<<"$out" || fail "$where: --version: no copyright"
  grep -q '^License: MIT' <<<"$out" || fail "$where: --version: no licence"
  cmp -s <("$bin" --help) <("$build/korvelt" --help) || fail "$where: --help differs from the build's"
  local dir=$scratch/run-$where
  mkdir -p "$dir/temp"
  printf 'one\r\ntwo\r\n\x1a' >"$dir/NOTES.TXT"
  (cd "$dir" && TEMP="$dir/temp" "$bin" NOTES.TXT >"$dir/console") || fail "$where: the run failed"
  cmp -s "$dir/NOTES.TXT" <(printf 'one\rtwo\r') || fail "$where: NOTES.TXT not converted"
  grep -q "Original file NOTES.TXT has been modified." "$dir/console" || fail "$where: console"
  [ -z "$(ls -A "$dir/temp")" ] || fail "$where: work files left"
}

# The copyright file in Debian's machine-readable format: every file under
# the Expat (MIT) licence, whose text is the source tree's LICENSE.
check_copyright() {
  local file=$1 where=$2
  [ -f "$file" ] || { fail "$where: no copyright file"; return; }
  head -n 1 "$file" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$where: the copyright file is not in the machine-readable format"
  grep -qx 'Files: \*' "$file" || fail "$where: the copyright file has no Files: * paragraph"
  [ "$(grep -cx 'License: Expat' "$file")" = 2 ] ||
    fail "$where: the copyright file does not name the Expat licence and give its text"
  local text licence
  # The stand-alone licence paragraph: after an empty line.
  text=$(awk 'p { print; next } prev == "" && $0 == "License: Expat" { p = 1 } { prev = $0 }' \
    "$file" | sed 's/^ //; s/^\.$//')
  licence=$(sed -n '/^Permission/,$p' "$top/LICENSE")
  [ "$text" = "$licence" ] || fail "$where: the copyright file's licence text is not LICENSE's"
  grep -q '^MIT License$' "$top/LICENSE" || fail "LICENSE is not the MIT licence"
}

# Every file the installation must hold, under one prefix.
check_files() {
  local prefix=$1 where=$2
  local man=$prefix/share/man/man1/korvelt.1.gz doc=$prefix/share/doc/korvelt
  gzip -t "$man" 2>/dev/null || { fail "$where: no compressed man page"; return; }
  check_copyright "$doc/copyright" "$where"
  local top
  top=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1)
  case "$top" in "korvelt ($version) "*) ;; *) fail "$where: the changelog starts '$top'" ;; esac
  # The desktop entry: valid, starting the korvelt installed beside it.
  local entry=$prefix/share/applications/korvelt.desktop
  if [ ! -f "$entry" ]; then
    fail "$where: no desktop entry"
  elif command -v desktop-file-validate >/dev/null; then
    local said
    said=$(desktop-file-validate "$entry" 2>&1) || fail "$where: desktop-file-validate: $said"
    [ -z "$said" ] || fail "$where: desktop-file-validate: $said"
  else
    fail "desktop-file-validate is not installed (scripts/test-deps.sh installs it)"
  fi
  grep -qx 'Exec=korvelt --wait %F' "$entry" || fail "$where: the entry does not run korvelt --wait %F"
  if [ "$with_dos" = 1 ]; then
    cmp -s "$prefix/share/korvelt/KORVELT.COM" "$build/dos/KORVELT.COM" ||
      fail "$where: KORVELT.COM missing or not the built one"
  fi
  if command -v groff >/dev/null; then
    local warnings
    warnings=$(gzip -dc "$man" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$where: the man page: $warnings"
  fi
  local text
  text=$(gzip -dc "$man" | sed 's/\\-/-/g' | tr '\n' ' ')
  for topic in '.BR -h ", " --help' '.B --version' '.B --' TEMP 'EXIT STATUS' 'Unix line ends' \
    'byte 26' EXAMPLES 'DOS NAMES' '.BR -q ", " --quiet' '.BR -n ", " "--newfile' \
    '.BR -k ", " --keep-date' '.BR -f ", " --force' 'NOT DOS TEXT' '.BR -i ", " --info' \
    '.B --wait' 'AS A FILTER' 'COPYRIGHT' 'FROM A FILE MANAGER'; do
    grep -qF -- "$topic" <<<"$text" || fail "$where: the man page lacks $topic"
  done
}

# Every option korvelt reads is in --help, the man page and the README:
# the long names from the table getopt_long reads, their letters too.
check_options_documented() {
  local help man readme names
  help=$("$build/korvelt" --help)
  man=$(sed 's/\\-/-/g' "$top/docs/korvelt.1")
  readme=$(cat "$top/README.md")
  names=$(sed -n 's/^ *{"\([a-z-]*\)", [a-z_]*_argument, nullptr, \(.*\)},$/\1 \2/p' \
    "$top/linux/command_line.cpp")
  [ -n "$names" ] || fail "no option found in linux/command_line.cpp"
  while read -r name value; do
    for where in help man readme; do
      grep -qF -- "--$name" <<<"${!where}" || fail "--$name is not in the $where"
      case $value in \'?\') letter=${value:1:1}
        grep -qE -- "-$letter\b" <<<"${!where}" || fail "-$letter is not in the $where" ;; esac
    done
  done <<<"$names"
}
check_options_documented

# cmake --install
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null || fail "cmake --install"
check_files "$scratch/prefix" install
check_runs "$scratch/prefix/bin/korvelt" install

# cpack -G DEB
(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$scratch"/pkg/korvelt_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "no package made"
else
  [ "$(dpkg-deb -f "$deb" Package)" = korvelt ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$depends" in *libc6*) ;; *) fail "Depends lacks libc6: '$depends'" ;; esac
  # Every library korvelt loads comes from a package that Depends names.
  owner_of() { dpkg -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1; }
  for lib in $(ldd "$build/korvelt" | awk '/=> \//{print $3}'); do
    owner=$(owner_of "$lib")
    [ -n "$owner" ] || owner=$(owner_of "$(readlink -f "$lib")")
    [ -n "$owner" ] || owner=$(owner_of "/usr$lib")
    [ -n "$owner" ] || { fail "no package owns $lib"; continue; }
    case ", $depends," in *", $owner "* | *", $owner,"*) ;;
      *) fail "Depends '$depends' lacks $owner (for $lib)" ;; esac
  done
  # dpkg would install it here: its dependencies, versions included, are met.
  if [ "$(id -u)" = 0 ]; then
    dpkg --dry-run -i "$deb" >"$scratch/dry-run.log" 2>&1 ||
      { cat "$scratch/dry-run.log" >&2; fail "dpkg --dry-run -i"; }
  else
    echo "not root: no dry-run install against this system" >&2
  fi
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  files=(./usr/bin/korvelt ./usr/share/man/man1/korvelt.1.gz ./usr/share/doc/korvelt/copyright
    ./usr/share/doc/korvelt/changelog.gz ./usr/share/applications/korvelt.desktop)
  for f in "${files[@]}"; do
    grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
  done
  if [ "$with_dos" = 1 ]; then
    grep -qx ./usr/share/korvelt/KORVELT.COM <<<"$contents" || fail "the package lacks KORVELT.COM"
  fi
  more=$(grep -v '/$' <<<"$contents" | grep -vxF -e ./usr/share/korvelt/KORVELT.COM \
    "${files[@]/#/-e}" || true)
  [ -z "$more" ] || fail "the package holds more: $(tr '\n' ' ' <<<"$more")"
  # Installed by dpkg into a scratch root of its own, run there, removed.
  root=$scratch/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg --root -i"; }
  check_files "$root/usr" package
  check_runs "$root/usr/bin/korvelt" package
  if readelf -S "$root/usr/bin/korvelt" | grep -q -e '\.debug_info' -e '\.symtab'; then
    fail "the packaged korvelt is not stripped"
  fi
  # The distribution's hardening: a position-independent program, bound at
  # start with read-only relocations, with the stack protector and (where
  # the build allows them) the C library's checked functions.
  elf=$root/usr/bin/korvelt
  readelf -h "$elf" | grep -q 'Type: *DYN' || fail "korvelt is not position-independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "korvelt has no read-only relocations"
  readelf -d "$elf" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "korvelt is not bound at start"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "korvelt has no stack protector"
  if [ "$fortified" = 1 ]; then
    grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "korvelt uses none of the checked functions"
  fi
  # lintian: no error and no warning (all it says is shown when it fails).
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning -I "$deb" >"$scratch/lintian.log" 2>&1 ||
      fail "lintian: $(grep -v 'running with root privileges' "$scratch/lintian.log")"
  else
    fail "lintian is not installed (scripts/test-deps.sh installs it)"
  fi
  dpkg --root="$root" --force-not-root -r korvelt >"$scratch/dpkg.log" 2>&1 || fail "dpkg --root -r"
  left=$(find "$root" -path "$root/var" -prune -o -type f -print)
  [ -z "$left" ] || fail "removing the package left: $left"
fi

[ "$failures" = 0 ] && echo "package: all checks passed"
exit $((failures > 0))
