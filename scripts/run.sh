#!/usr/bin/env bash
# Builds korvelt if needed and runs it: scripts/run.sh FILE
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh"
exec "$top/build/korvelt" "$@"
