#!/usr/bin/env bash
# Sets up the dependencies, builds and runs the tests of one tree.
#   scripts/test.sh [release|asan|tsan|switched]   (default release)
# switched: ASan+UBSan with the off subsystems' switches on; runs the tests
# labelled "switched".
set -euo pipefail
source "$(dirname "$0")/tree.sh"
case "${1:-release}" in
  release|asan|tsan|switched) ;;
  *) echo "usage: $0 [release|asan|tsan|switched]" >&2; exit 2 ;;
esac
quorvel_build_tree "${1:-release}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --no-tests=error "${ctest_args[@]}"
