#!/usr/bin/env bash
# Installs what the build, the tests and their references need, then configures and builds.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenblas-dev libspdlog-dev libfmt-dev libtinyxml2-dev
  libopencv-dev libpng-dev zlib1g-dev
  qrencode zint dmtx-utils zxing-cpp-tools libzxing-dev libzbar-dev libdmtx-dev
  libqrencode-dev libzint-dev
  qemu-user locales python3 python3-numpy python3-torch python3-torchvision
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale: the hyper-parameter reader's test checks that model
# values do not follow LC_NUMERIC, and fails without one.
LOCALE_LINE="de_DE.UTF-8 UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if grep -qx "# *${LOCALE_LINE}" /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i "s/^# *${LOCALE_LINE}\$/${LOCALE_LINE}/" /etc/locale.gen
  elif ! grep -qx "${LOCALE_LINE}" /etc/locale.gen 2>/dev/null; then
    echo "${LOCALE_LINE}" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi

if [ "${1:-}" = "--packages-only" ]; then
  exit 0
fi

cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release
