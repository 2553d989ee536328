#!/usr/bin/env bash
# Installs the Debian VST2/VST3 plug-ins that the hosting tests load and that
# bench/peers.sh measures ours beside: LSP (VST2), the zam plug-ins (VST3 and
# VST2) and DPF's (VST2).
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
packages=(lsp-plugins-vst zam-plugins dpf-plugins-vst)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
