#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the suite.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DUMT_WERROR=ON -DUMT_BUILD_TESTS=ON
cmake --build build -j "$jobs"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$jobs"
