#!/usr/bin/env bash
# Installs what building korvelt (and KORVELT.COM) needs, when it is missing.
set -eu
. "$(dirname "$0")/install-missing.sh"
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
install_missing
