#!/usr/bin/env bash
# Checks that no merge left its conflict markers in a tracked file, and the
# project's own sources (src/, tests/, bench/) against .clang-format and
# .clang-tidy. Changes nothing; exits non-zero on any finding.
#
# The test bodies (*Test.cpp) get every check but clang's static analyzer:
# it spends three quarters of the lint's time walking GoogleTest's expanded
# assertion macros, and what it could find there a failing test shows. The
# program's code, the fixtures, the emulated chip and the stand-ins get all
# of it. On fewer than 4 cores (a small CI machine) the test bodies are
# formatted but not tidied and the tests' other code gets no analyzer, and
# the output says so; UMT_LINT_ALL=1 does it all there too.
#
#   scripts/lint.sh [build dir]     default: build
#
# clang-tidy needs the build dir's compile_commands.json, so configure first
# (cmake -S . -B build). Files the build does not compile - bench/ unless
# configured with -DUMT_BUILD_BENCH=ON - are formatted but not tidied, and
# named as such.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
    echo "lint: no $database; configure first: cmake -S . -B $build" >&2
    exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)

mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
failed=0

echo "== merge conflicts =="
# A merge resolved in a hurry can leave its markers in a file no compiler
# reads (a script, the README).
if git grep -n -E '^(<{7}|>{7})( |$)' -- . ':!*.png'; then
    failed=1
fi

echo "== clang-format =="
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    failed=1
fi

echo "== clang-tidy =="
code=()      # the program's own
test_code=() # fixtures, stand-ins, the emulated chip, benchmarks
test_bodies=()
chatter='^(clang-tidy|run-clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|$)'
for source in "${sources[@]}"; do
    [[ $source == *.cpp ]] || continue # headers are checked through the files that include them
    if grep -qF "\"file\": \"$PWD/$source\"" "$database"; then
        # run-clang-tidy takes regular expressions: match this one file exactly.
        unit="^$(printf '%s' "$PWD/$source" | sed 's/[.[\*^$()+?{|]/\\&/g')\$"
        if [[ $source == *Test.cpp ]]; then
            test_bodies+=("$unit")
        elif [[ $source == src/* ]]; then
            code+=("$unit")
        else
            test_code+=("$unit")
        fi
    else
        echo "lint: not in $database, not tidied: $source"
    fi
done
# Keeps the findings, drops the per-file chatter and the colours that
# run-clang-tidy asks for even when writing to a file.
tidy() {
    run-clang-tidy -quiet -p "$build" -j "$jobs" "$@" 2>&1 |
        sed 's/\x1b\[[0-9;]*m//g' | { grep -vE "$chatter" || true; }
}
small=""
if [ "$jobs" -lt 4 ] && [ -z "${UMT_LINT_ALL:-}" ]; then
    small=1
    # Half of the lint's time on 2 cores goes to code whose faults its own
    # tests show first; every machine with more cores tidies it all.
    echo "== lint: $jobs cores: the test bodies (*Test.cpp) are formatted but not tidied," \
        "and the tests' other code is tidied without the static analyzer (UMT_LINT_ALL=1 does it all) =="
fi
if [ ${#code[@]} -gt 0 ]; then
    tidy "${code[@]}" || failed=1
fi
if [ ${#test_code[@]} -gt 0 ] && [ -n "$small" ]; then
    tidy -checks='-clang-analyzer-*' "${test_code[@]}" || failed=1
elif [ ${#test_code[@]} -gt 0 ]; then
    tidy "${test_code[@]}" || failed=1
fi
if [ ${#test_bodies[@]} -gt 0 ] && [ -z "$small" ]; then
    tidy -checks='-clang-analyzer-*' "${test_bodies[@]}" || failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "lint: findings above" >&2
    exit 1
fi
echo "lint: clean"
