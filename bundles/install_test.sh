#!/usr/bin/env bash
# Installs the build into a staging folder and runs the bundle tests on the
# installed copies: the five bundle folders, whole, and nothing else.
#   install_test.sh <cmake> <build> <vst install dir> <bundle tests>
set -euo pipefail
cmake=$1 build=$2 dir=$3 tests=$4
stage="$QUORVEL_TEST_ROOT/stage"
# DESTDIR keeps an absolute install folder (a user's ~/.vst) inside the stage
# too. The component's own manifest leaves alone the root-owned
# install_manifest.txt of an earlier sudo install.
DESTDIR="$stage" "$cmake" --install "$build" --prefix /prefix --component bundles >/dev/null
case "$dir" in
  /*) folder="$stage$dir" ;;
  *)  folder="$stage/prefix/$dir" ;;
esac
expected=$(printf '%s\n' KestravinLabs{Comp,Deesser,EQ,Input,Output}.vst | sort)
actual=$(ls -A "$folder" | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed into $folder:"; echo "$actual"; exit 1
fi
others=$(find "$stage" -type f ! -path "$folder/*")
if [ -n "$others" ]; then
  echo "installed outside $folder:"; echo "$others"; exit 1
fi
# The tests must really look there: pointed at an empty folder, they fail.
mkdir -p "$stage/empty"
if QUORVEL_BUNDLE_FOLDER="$stage/empty" "$tests" --gtest_filter=Bundles.EachExportsOnlyTheEntry >/dev/null 2>&1; then
  echo "the bundle tests ignore QUORVEL_BUNDLE_FOLDER"; exit 1
fi
QUORVEL_BUNDLE_FOLDER="$folder" "$tests"
