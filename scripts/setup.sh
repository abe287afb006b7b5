#!/usr/bin/env bash
# Installs what the build, the tests and their references need, then configures and builds.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenblas-dev libspdlog-dev libfmt-dev libtinyxml2-dev
  libopencv-dev libpng-dev
  qrencode zint dmtx-utils zxing-cpp-tools libzxing-dev libzbar-dev libdmtx-dev
  qemu-user
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--packages-only" ]; then
  exit 0
fi

cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release
