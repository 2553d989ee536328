#!/usr/bin/env bash
# Manual check (not CI): every bundle scans, loads and renders audio in
# Ardour 7 run headless (ardour7-lua, Dummy backend). Needs `apt-get install
# ardour` and built bundles.   scripts/ardour-check.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build/release}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"  # Ardour's configuration and plug-in cache stay in here
mkdir -p "$HOME" "$work/vst" "$work/out"
cp -r "$build"/bundles/KestravinLabs*.vst "$work/vst/"
# Ardour keeps a cache entry only when it is not older than the plug-in, and
# its scanner stamps the entry with whole seconds: give the copies whole ones.
find "$work/vst" -name '*.so' -exec touch -d "@$(( $(date +%s) - 2 ))" {} +

# Ardour scans VST2 plug-ins with its own scanner (as its GUI does) into its cache.
for bundle in "$work"/vst/*.vst; do
  name=$(basename "$bundle" .vst)
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -q "$bundle/Contents/x86_64-linux/$name.so"
done

render() {  # name [index=value ...]
  local name=$1; shift
  rm -rf "$work/session"
  LXVST_PATH="$work/vst" ardour7-lua "$here/scripts/ardour-render.lua" "$name" "$work/session" "$work/out" "$@" 2>&1 |
    grep -E '^(scanned|loaded|set|export|Error)' || true
  local wav="$work/out/$name.wav"
  [ -f "$wav" ] || { echo "$name: nothing rendered"; return 1; }
  sox "$wav" -n stats 2>&1 | grep -E 'Pk lev dB|RMS lev dB|Length s'
}

echo "--- none (the noise alone)"; render none
for name in KestravinLabsComp KestravinLabsDeesser KestravinLabsEQ KestravinLabsOutput KestravinLabsInput; do
  echo "--- $name"; render "$name"
done
echo "--- KestravinLabsInput, High Cut at its lowest step"; render KestravinLabsInput 1=0
echo "--- KestravinLabsOutput, Drive full"; render KestravinLabsOutput 0=1
