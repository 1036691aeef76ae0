#!/usr/bin/env bash
# Sourced by deps.sh and test-deps.sh: installs the Debian packages named in
# the array `need`, as root; otherwise names them and fails.
install_missing() {
  [ ${#need[@]} -gt 0 ] || return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing with apt-get: ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing packages (install as root): ${need[*]}" >&2
    exit 1
  fi
}
