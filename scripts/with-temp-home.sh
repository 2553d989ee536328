#!/usr/bin/env bash
# Runs a test with a fresh HOME and XDG_* folders, so no test touches a real home.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/home/.config"
export XDG_DATA_HOME="$root/home/.local/share"
export XDG_CACHE_HOME="$root/home/.cache"
export XDG_STATE_HOME="$root/home/.local/state"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_DATA_DIRS="$root/usr/local/share:$root/usr/share"
export XDG_CONFIG_DIRS="$root/etc/xdg"
export QUORVEL_TEST_ROOT="$root"
"$@"
