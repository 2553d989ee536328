#!/usr/bin/env bash
# Flushes out races before a stop: runs one tree's threaded tests (label
# "threads") N times, each run at twice the machine's cores in parallel and in
# random order, under that tree's sanitizer; stops at the first red run.
#   scripts/test-repeat.sh [release|asan|tsan] [N]   (default asan 3)
# Not part of CI (time). QUORVEL_JOBS caps the build's jobs.
set -euo pipefail
source "$(dirname "$0")/tree.sh"
flavour="${1:-asan}"
runs="${2:-3}"
case "$flavour" in
  release|asan|tsan) ;;
  *) echo "usage: $0 [release|asan|tsan] [N]" >&2; exit 2 ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "N must be a positive count" >&2; exit 2; }
quorvel_build_tree "$flavour"
cd "$build"
parallel=$((2 * $(nproc)))
for run in $(seq 1 "$runs"); do
  echo "=== $flavour threads run $run of $runs (-j$parallel)"
  if ! ctest --output-on-failure --parallel "$parallel" --schedule-random --no-tests=error -L threads; then
    echo "=== red at run $run of $runs" >&2
    exit 1
  fi
done
echo "=== $runs runs green"
