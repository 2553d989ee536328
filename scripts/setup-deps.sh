#!/usr/bin/env bash
# Installs the build's Debian packages and builds a static, position-independent
# libprotobuf from Debian's own source package (the shared one aborts a host that
# loads two of our bundles; Debian's libprotobuf.a is not PIC).
# The protobuf build is cached in $QUORVEL_DEPS (default ~/.cache/quorvel-deps).
set -euo pipefail

DEPS="${QUORVEL_DEPS:-$HOME/.cache/quorvel-deps}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  protobuf-compiler libprotobuf-dev
  zlib1g-dev libzstd-dev libjsoncpp-dev libkissfft-dev
  libutf8proc-dev uuid-dev libmd-dev
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  sox gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

PB_VERSION="$(dpkg-query -W -f='${Version}' protobuf-compiler | sed 's/-.*//')"
PB_PREFIX="$DEPS/protobuf-$PB_VERSION"
# The ThreadSanitizer tree needs a protobuf built with it: some protobuf
# classes change their layout under the sanitizer (map fields gain sequence
# counters), so instrumented code must not meet a plain library.
PB_TSAN_PREFIX="$DEPS/protobuf-$PB_VERSION-tsan"
wanted=("$PB_PREFIX")
[ "${1:-}" = tsan ] && wanted+=("$PB_TSAN_PREFIX")
missing_builds=()
for prefix in "${wanted[@]}"; do
  if [ -f "$prefix/.done" ]; then
    echo "static protobuf $PB_VERSION: cached in $prefix"
  else
    missing_builds+=("$prefix")
  fi
done
[ "${#missing_builds[@]}" -gt 0 ] || exit 0

mkdir -p "$DEPS"
# Trees set up side by side share the cache: one build at a time, and a
# waiter takes what the other built.
exec 9>"$DEPS/.lock"
flock 9
still_missing=()
for prefix in "${missing_builds[@]}"; do
  [ -f "$prefix/.done" ] || still_missing+=("$prefix")
done
[ "${#still_missing[@]}" -gt 0 ] || exit 0
missing_builds=("${still_missing[@]}")
work="$DEPS/src-$PB_VERSION"
rm -rf "$work"
mkdir -p "$work"

# apt-get source needs a deb-src entry for the archive the machine already uses.
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee /etc/apt/sources.list.d/quorvel-deb-src.sources >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | $SUDO tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
  fi
  $SUDO apt-get update
fi

(cd "$work" && apt-get source --download-only "protobuf=$(dpkg-query -W -f='${Version}' protobuf-compiler)" \
   && dpkg-source -x --skip-patches protobuf_*.dsc src >/dev/null)

for prefix in "${missing_builds[@]}"; do
  flags="-fvisibility=hidden -fvisibility-inlines-hidden"
  [ "$prefix" = "$PB_TSAN_PREFIX" ] && flags="$flags -fsanitize=thread"
  rm -rf "$prefix" "$work/build"
  cmake -S "$work/src/cmake" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_CXX_FLAGS="$flags" \
    -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF \
    -Dprotobuf_WITH_ZLIB=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$work/build" --parallel "$(nproc)"
  cmake --install "$work/build" >/dev/null
  touch "$prefix/.done"
  echo "static protobuf $PB_VERSION: built in $prefix"
done
rm -rf "$work"
