#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it:
#   ./run.sh          usb-module-tester on real modules: the chip maker's
#                     library when it is installed, else the USB serial ports
#   ./run.sh --demo   usb-module-tester-demo on the built-in simulated module,
#                     so it runs without hardware
set -euo pipefail
cd "$(dirname "$0")"

program=usb-module-tester
case "${1:-}" in
  "") ;;
  --demo) program=usb-module-tester-demo ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DUMT_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target "$program"
exec "build/src/$program"
