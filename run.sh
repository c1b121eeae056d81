#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it:
#   ./run.sh [options]          usb-module-tester on real modules: the chip
#                               maker's library or the USB serial ports
#   ./run.sh --demo [options]   usb-module-tester-demo on the built-in
#                               simulated module, so it runs without hardware
# Without options the window opens; any options go to the program
# (./run.sh --demo --test, ./run.sh --list, ./run.sh --help).
set -euo pipefail
cd "$(dirname "$0")"

program=usb-module-tester
if [ "${1:-}" = "--demo" ]; then
  program=usb-module-tester-demo
  shift
fi

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# A tree of its own, with its own options: ./test.sh's build/ (warnings as
# errors, tests, benchmarks) is neither reconfigured nor inherited here.
tree=build-run
cmake -S . -B "$tree" -DUMT_BUILD_TESTS=OFF -DUMT_BUILD_BENCH=OFF -DUMT_WERROR=OFF >/dev/null
# Build messages go to standard error: standard output is the program's alone.
cmake --build "$tree" -j "$jobs" --target "$program" >&2
exec "$tree/src/$program" "$@"
