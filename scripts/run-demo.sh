#!/usr/bin/env bash
# Sets up, builds the five bundles and renders a short test signal through one
# of them (default KestravinLabsInput), then prints level statistics of input
# and output and plots the bundle's magnitude response at those settings.
#   scripts/run-demo.sh [BundleName] [index=value …]
# The compressor hears only its sidechain: the demo keys it with the input itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bundle="${1:-KestravinLabsInput}"
shift || true
build="$here/build/release"
rate=48000
key=()
[ "$bundle" = KestravinLabsComp ] && key=(--key)

bash "$here/scripts/setup-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"

out="$build/demo"
mkdir -p "$out"
# Two seconds: a sweep from 20 Hz to 20 kHz on the left, pink noise on the right.
sox -n -r $rate -c 2 -b 32 -e float "$out/input.wav" synth 2 sine 20-20000 pinknoise remix 1 2 gain -6
sox "$out/input.wav" -t f32 "$out/input.f32"
"$build/tools/qvrender" "${key[@]}" "$build/bundles/$bundle.vst" "$out/input.f32" "$out/output.f32" $rate "$@"
sox -t f32 -r $rate -c 2 "$out/output.f32" "$out/output.wav"
echo "--- input";  sox "$out/input.wav" -n stats 2>&1 | grep -E 'RMS lev dB|Pk lev dB'
echo "--- output ($bundle)"; sox "$out/output.wav" -n stats 2>&1 | grep -E 'RMS lev dB|Pk lev dB'
echo "rendered: $out/output.wav"

# The magnitude response at the same settings, from sine tones 20 Hz - 20 kHz.
"$build/tools/qvresponse" tones "$out/tones.f32" $rate
"$build/tools/qvrender" "$build/bundles/$bundle.vst" "$out/tones.f32" "$out/tones-out.f32" $rate "$@" >/dev/null
"$build/tools/qvresponse" measure "$out/tones.f32" "$out/tones-out.f32" $rate >"$out/response.txt"
grep '^# -3 dB' "$out/response.txt" | sed 's/^# //' || true
label="$bundle${*:+ $*}: magnitude response, sine tones at -12 dBFS"
gnuplot -c "$here/scripts/plot-response.gp" "$out/response.txt" "$out/response.png" "$label"
echo "response: $out/response.png"
