#!/usr/bin/env bash
# Builds one libFuzzer target in the fuzz tree (build/fuzz: clang,
# ASan+UBSan, QUORVEL_BUILD_FUZZ) and runs it on its seeds, with the corpus
# it grows kept in build/fuzz/corpus/<target>.
#   scripts/fuzz.sh <target> <seed folder> [seconds (default 60)] [libFuzzer options…]
#   e.g. scripts/fuzz.sh quorvel_effect_hub_fuzz effect/fuzz/seeds 600 -jobs=4
# Findings (crash-*, leak-*, timeout-*) land in the current folder; a finding
# replays with: build/fuzz/<folder>/<target> <finding>.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 <target> <seed folder> [seconds] [libFuzzer options…]" >&2
  exit 2
fi
target="$1"; seeds="$2"; seconds="${3:-60}"
shift $(( $# < 3 ? $# : 3 ))
# Debian's clang with its runtime libraries (libFuzzer among them).
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! command -v clang++ >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends clang
fi
major=$(clang++ -dumpversion | cut -d. -f1)
if [ ! -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
  $SUDO apt-get install -y --no-install-recommends "libclang-rt-$major-dev"
fi
bash "$here/scripts/setup-deps.sh"
build="$here/build/fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DQUORVEL_SANITIZE=address -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "${QUORVEL_JOBS:-$(nproc)}" --target "$target"
binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
corpus="$build/corpus/$target"
mkdir -p "$corpus"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"$binary" -max_total_time="$seconds" "$@" "$corpus" "$seeds"
