#!/usr/bin/env bash
# Installs what is missing, builds the demo program and starts it: the tool
# on the built-in simulated module, so it runs without hardware.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DUMT_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target usb-module-tester-demo
exec build/src/usb-module-tester-demo
