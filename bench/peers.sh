#!/usr/bin/env bash
# Times each of the five bundles beside an open-source plug-in of its role,
# through our own host (qvrender --time): 48 kHz white noise at -12 dBFS RMS,
# default settings, the compressor keyed from its own input. Rounds are
# interleaved (every plug-in once per round) and each figure is the minimum
# over the rounds. Not part of the tests.
#
#   bench/peers.sh [build tree, default build/release]
#
# PEERS_SECONDS (default 60) sets the length of the audio, PEERS_ROUNDS
# (default 3) the rounds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree="${1:-$root/build/release}"
seconds="${PEERS_SECONDS:-60}"
rounds="${PEERS_ROUNDS:-3}"
rate=48000
qvrender="$tree/tools/qvrender"
[ -x "$qvrender" ] || { echo "peers.sh: no $qvrender (build the tree first)" >&2; exit 1; }
command -v sox >/dev/null || { echo "peers.sh: needs sox" >&2; exit 1; }
bash "$root/scripts/setup-plugins.sh"

vst=/usr/lib/vst
lsp="$vst/lsp-plugins/compressor-stereo.so"
# ours | its flags | peer | peer's name
pairs=(
  "KestravinLabsComp|--key|$lsp|LSP Compressor Stereo"
  "KestravinLabsDeesser||$lsp|LSP Compressor Stereo"
  "KestravinLabsEQ||$vst/ZamEQ2-vst.so|ZamEQ2"
  "KestravinLabsInput||$vst/ZamEQ2-vst.so|ZamEQ2"
  "KestravinLabsOutput||$vst/SoulForce-vst.so|SoulForce"
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Uniform noise of peak 0.433 has an RMS of 0.25 (-12 dBFS); each channel its own.
sox -R -n -r "$rate" -c 2 -b 32 -e floating-point -t raw "$work/noise.f32" synth "$seconds" whitenoise vol 0.4330127

time_one() { # plug-in, flags: ns per frame
  local out
  # shellcheck disable=SC2086
  out="$("$qvrender" $2 --time "$1" "$work/noise.f32" "$work/out.f32" "$rate")" ||
    { echo "peers.sh: $1 failed" >&2; exit 1; }
  sed -n 's/^qvrender: \([0-9.]*\) ns per frame$/\1/p' <<<"$out"
}

declare -A best
keep_min() { # key, value
  if [ -z "${best[$1]:-}" ] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then
    best[$1]="$2"
  fi
}

for ((r = 1; r <= rounds; ++r)); do
  for pair in "${pairs[@]}"; do
    IFS='|' read -r ours flags peer _ <<<"$pair"
    keep_min "$ours" "$(time_one "$tree/bundles/$ours.vst" "$flags")"
    keep_min "$ours/peer" "$(time_one "$peer" "")"
  done
done

echo "48 kHz, ${seconds} s of white noise at -12 dBFS RMS, minimum of $rounds interleaved rounds (ns per stereo frame)"
printf '%-22s %9s   %-22s %9s   %s\n' "ours" "ns" "peer" "ns" "ratio"
for pair in "${pairs[@]}"; do
  IFS='|' read -r ours _ _ name <<<"$pair"
  printf '%-22s %9.1f   %-22s %9.1f   %5.2f\n' "$ours" "${best[$ours]}" "$name" "${best[$ours/peer]}" \
    "$(awk -v a="${best[$ours]}" -v b="${best[$ours/peer]}" 'BEGIN { print a / b }')"
done
