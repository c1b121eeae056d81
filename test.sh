#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole
# suite twice: as shipped, and under AddressSanitizer and UBSan. In between it
# checks the Debian package and the code's format and lint.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

# Each part says how long it took when the next one starts, and at the end.
part_started=$(date +%s)
part_name=""
part() {
  [ -z "$part_name" ] || echo "== $part_name: $(($(date +%s) - part_started)) s =="
  part_name=$1
  part_started=$(date +%s)
  [ -z "$part_name" ] || echo "== $part_name =="
}

part "Build"
# The benchmarks are built (not run) so that they keep compiling and get linted.
cmake -S . -B build -DUMT_WERROR=ON -DUMT_BUILD_TESTS=ON -DUMT_BUILD_BENCH=ON
cmake --build build -j "$jobs"
part "Test"
ctest --test-dir build --output-on-failure -j "$jobs"

part "Package"
packaging/check-package.sh build

part "Format and lint"
scripts/lint.sh build

part "Fuzz"
# Every fuzz target for a few seconds, built with clang in build-fuzz/.
scripts/fuzz.sh --quick

part "Build with AddressSanitizer and UBSan"
# The umockdev preload is not the first library ASan sees; that is expected.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -DUMT_WERROR=ON -DUMT_BUILD_TESTS=ON -DUMT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
part "Test with AddressSanitizer and UBSan"
# The test bed's guests take most of a small machine's time under software
# emulation: there they run in the first pass only, and this says so.
sanitized=()
if [ "$jobs" -lt 4 ]; then
  echo "== $jobs cores: the test bed's guests (label guest) ran in the first pass; not again here =="
  sanitized=(-LE guest)
fi
ctest --test-dir build-asan --output-on-failure -j "$jobs" "${sanitized[@]}"
part ""
