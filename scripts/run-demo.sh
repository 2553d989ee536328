#!/usr/bin/env bash
# Sets up, builds the five bundles and renders a short test signal through one
# of them (default KestravinLabsInput), then prints level statistics of input
# and output and plots the bundle's magnitude response at those settings.
#   scripts/run-demo.sh [BundleName] [index=value …]
# With no arguments it runs the input module with both filters on at their
# middle steps (its defaults switch both off, which plots a flat line); a named
# bundle without settings runs at its defaults.
# The compressor hears only its sidechain: the demo keys it with the input itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
settings=()
described=""
if [ $# -eq 0 ]; then
  # Step 4 of 0..8 on both: int(9 x 0.5) = 4.
  settings=(0=0.5 1=0.5)
  described="Low Cut 100 Hz, High Cut 4.2 kHz"
fi
bundle="${1:-KestravinLabsInput}"
shift || true
settings+=("$@")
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
echo "settings: ${settings[*]:-defaults}${described:+ ($described)}"
"$build/tools/qvrender" "${key[@]}" "$build/bundles/$bundle.vst" "$out/input.f32" "$out/output.f32" $rate "${settings[@]}"
sox -t f32 -r $rate -c 2 "$out/output.f32" "$out/output.wav"
echo "--- input";  sox "$out/input.wav" -n stats 2>&1 | grep -E 'RMS lev dB|Pk lev dB'
echo "--- output ($bundle)"; sox "$out/output.wav" -n stats 2>&1 | grep -E 'RMS lev dB|Pk lev dB'
echo "rendered: $out/output.wav"

# The magnitude response at the same settings, from sine tones 20 Hz - 20 kHz.
"$build/tools/qvresponse" tones "$out/tones.f32" $rate
"$build/tools/qvrender" "$build/bundles/$bundle.vst" "$out/tones.f32" "$out/tones-out.f32" $rate "${settings[@]}" >/dev/null
"$build/tools/qvresponse" measure "$out/tones.f32" "$out/tones-out.f32" $rate >"$out/response.txt"
grep '^# -3 dB' "$out/response.txt" | sed 's/^# //' || true
label="$bundle${settings[*]:+ ${settings[*]}}${described:+ ($described)}: magnitude response, sine tones at -12 dBFS"
gnuplot -c "$here/scripts/plot-response.gp" "$out/response.txt" "$out/response.png" "$label"
echo "response: $out/response.png"
