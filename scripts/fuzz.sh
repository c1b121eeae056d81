#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/) with clang's libFuzzer under
# AddressSanitizer and UBSan, in build-fuzz/, and fuzzes each of them from
# its seed corpus (tests/fuzz/corpus/<target>/). Fails on any crash, leak,
# sanitizer report, broken check, hang (10 s for one input) or memory run
# away (2 GiB); libFuzzer keeps the input that did it in
# build-fuzz/fuzz-artifacts/<target>/ and prints its name.
#
#   scripts/fuzz.sh --quick               every target for a few seconds (./test.sh)
#   scripts/fuzz.sh [seconds] [target...] every target (or those) that long; default 600
#
# The inputs a run finds go to build-fuzz/fuzz-corpus/<target>/, never into
# the tree: an input worth keeping is copied into the seed corpus by hand,
# where the ordinary suite replays it as a test. Targets run side by side,
# as many as there are processors (UMT_JOBS).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
if [ "${1:-}" = "--quick" ]; then
    seconds=${UMT_FUZZ_QUICK_SECONDS:-10}
    shift
elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
jobs=${UMT_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-fuzz

scripts/install-deps.sh
mkdir -p "$build"

# -O1 and line tables only: the build is part of ./test.sh's time, and
# that is enough for libFuzzer's speed and for readable stacks.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DUMT_BUILD_FUZZ=ON \
    -DUMT_BUILD_TESTS=OFF -DUMT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target umt_fuzz_targets

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(ls tests/fuzz/corpus)
fi

# A smaller quarantine than ASan's 256 MiB keeps an hour's run of the window under
# the memory limit; freed memory still waits 64 MiB before it is used again.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan-suppressions.txt:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
export LLVM_SYMBOLIZER_PATH=${LLVM_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}

fuzz() {
    local target=$1 found=$build/fuzz-corpus/$1 artifacts=$build/fuzz-artifacts/$1
    mkdir -p "$found" "$artifacts"
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "$found" "tests/fuzz/corpus/$target" >"$build/fuzz-$target.log" 2>&1
}

echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
failed=()
running=()
names=()
finish() { # waits for the oldest running target
    local target=${names[0]}
    if wait "${running[0]}"; then
        echo "fuzz: $target: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" |
            awk '{print $2}') inputs, no fault"
    else
        failed+=("$target")
        tail -n 60 "$build/fuzz-$target.log"
        echo "fuzz: $target FAILED; the input is in $build/fuzz-artifacts/$target/, the log in $build/fuzz-$target.log"
    fi
    running=("${running[@]:1}")
    names=("${names[@]:1}")
}
for target in "${targets[@]}"; do
    [ "${#running[@]}" -lt "$jobs" ] || finish
    fuzz "$target" &
    running+=($!)
    names+=("$target")
done
while [ "${#running[@]}" -gt 0 ]; do finish; done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: clean"
