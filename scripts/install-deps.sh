#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, but
# only those that are missing. Works as root and through sudo.
set -euo pipefail

# udev: its daemon runs in the test bed's guest, for --watch to wait on as on
# a desktop (nothing starts it on the host).
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-private-dev
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev libudev-dev udev
  xvfb xauth python3-serial
  dpkg-dev file desktop-file-utils
  lintian help2man man-db appstream
  clang-format clang-tidy
  clang-14 libclang-rt-14-dev llvm-14
  xdotool openbox imagemagick
  qemu-system-x86 qemu-system-data usbip busybox-static
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
