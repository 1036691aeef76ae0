#!/usr/bin/env bash
# Installs what the tests need beyond the build, when it is missing:
# GoogleTest, DOSBox, tmux, clang's fuzzer, format and tidy checks, the
# package tools (dpkg-shlibdeps, and `file`, which cpack runs to find the
# binaries to give it), lintian, groff, setpriv (for a test run as
# another user, by numeric id), mkfs.ext2 for a small file system that
# cannot reserve blocks, QEMU's PC with mtools for the FreeDOS tests, and
# the desktop parts that the desktop entry's test launches it with (Xvfb,
# xterm, xdotool, gio, desktop-file-validate).
set -eu
. "$(dirname "$0")/install-missing.sh"
bash "$(dirname "$0")/deps.sh"
need=()
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v dosbox >/dev/null || need+=(dosbox)
command -v tmux >/dev/null || need+=(tmux)
command -v clang++ >/dev/null || need+=(clang)
command -v clang-format >/dev/null || need+=(clang-format)
command -v clang-tidy >/dev/null || command -v clang-tidy-14 >/dev/null || need+=(clang-tidy)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
command -v groff >/dev/null || need+=(groff-base)
command -v setpriv >/dev/null || need+=(util-linux)
command -v mkfs.ext2 >/dev/null || [ -x /usr/sbin/mkfs.ext2 ] || need+=(e2fsprogs)
command -v qemu-system-i386 >/dev/null || need+=(qemu-system-x86)
command -v mcopy >/dev/null || need+=(mtools)
# The desktop entry: its validator, and a real desktop to launch it on.
command -v desktop-file-validate >/dev/null || need+=(desktop-file-utils)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xterm >/dev/null || need+=(xterm)
command -v xdotool >/dev/null || need+=(xdotool)
command -v gio >/dev/null || need+=(libglib2.0-bin)
[ -e /usr/share/mime/packages/freedesktop.org.xml ] || need+=(shared-mime-info)
install_missing
