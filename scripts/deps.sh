#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing.
set -eu
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v dosbox >/dev/null || need+=(dosbox)
command -v tmux >/dev/null || need+=(tmux)
command -v clang++ >/dev/null || need+=(clang)
command -v clang-format >/dev/null || need+=(clang-format)
command -v clang-tidy >/dev/null || command -v clang-tidy-14 >/dev/null || need+=(clang-tidy)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing packages (install as root): ${need[*]}" >&2
    exit 1
  fi
fi
