# Sourced by the test scripts: sets up the dependencies, configures and builds
# one tree.  After `quorvel_build_tree <flavour>`, $build is the tree, the
# sanitizer options are exported and $ctest_args holds the flavour's filter.
#   release | asan (ASan+UBSan) | tsan (threaded tests) | switched (ASan+UBSan,
#   the off subsystems' switches on; the tests labelled "switched")
# QUORVEL_JOBS caps the build's parallel jobs (default: every core).

quorvel_build_tree() {
  local here flavour jobs
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  flavour="${1:-release}"
  jobs="${QUORVEL_JOBS:-$(nproc)}"

  bash "$here/scripts/setup-deps.sh" "$flavour"
  # The Debian plug-ins the hosting tests load (their installed tests skip
  # only where these are missing).
  bash "$here/scripts/setup-plugins.sh"

  # Sanitizer trees keep line tables only (-g1): enough for their stack traces,
  # compressed: a fraction of the disk full debug information takes.
  local san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG")
  local extra
  case "$flavour" in
    release) build="$here/build/release"; extra=(-DCMAKE_BUILD_TYPE=Release); ctest_args=() ;;
    asan)    build="$here/build/asan";    extra=("${san_flags[@]}" -DQUORVEL_SANITIZE=address -DQUORVEL_BUILD_BENCH=OFF); ctest_args=() ;;
    tsan)    build="$here/build/tsan";    extra=("${san_flags[@]}" -DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCH=OFF); ctest_args=(-L threads) ;;
    switched) build="$here/build/switched"; extra=("${san_flags[@]}" -DQUORVEL_SANITIZE=address -DQUORVEL_SWITCHED_ON=ON -DQUORVEL_BUILD_BENCH=OFF); ctest_args=(-L switched) ;;
    *) echo "unknown tree: $flavour (release, asan, tsan or switched)" >&2; return 2 ;;
  esac

  cmake -S "$here" -B "$build" -G Ninja "${extra[@]}"
  if [ "$flavour" = switched ]; then
    # The switched-on tree runs only the tests of what the switches change
    # (targets named *_switched_test): build just those and what they need.
    local targets
    mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(quorvel_[A-Za-z0-9_]*_switched_test\): .*/\1/p')
    cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  else
    cmake --build "$build" --parallel "$jobs"
  fi

  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
}
