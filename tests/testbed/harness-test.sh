#!/usr/bin/env bash
# Tests of run-in-guest.sh itself: what a program inside gets and gives back,
# and that a guest that cannot start or does not finish fails loudly.
#
#   tests/testbed/harness-test.sh exit-status|no-guest|guest-dies|time-out
set -uo pipefail
runner="$(cd "$(dirname "$0")" && pwd)/run-in-guest.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

failures=0
check() { # check <description> <command...>
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
has() { grep -qxF -- "$1" "$out"; }
mentions() { grep -qF -- "$1" "$out"; }

case ${1:-} in
exit-status)
    # The program's own status and output come back; its arguments, this
    # directory and the passed-on variables arrive as they were.
    UMT_HARNESS_WORD="two  words" LC_MESSAGES=C "$runner" sh -c '
        printf "arg:%s\n" "$@"
        echo "cwd:$(pwd)"
        echo "word:$UMT_HARNESS_WORD"
        echo "qpa:$QT_QPA_PLATFORM"
        echo "user:$(id -u)"
        echo "on stderr" >&2
        exit 7' sh 'a b' "it's" '$HOME' >"$out" 2>&1
    status=$?
    cat "$out"
    check "exit status 7 comes back (got $status)" test "$status" -eq 7
    check "an argument with a space" has "arg:a b"
    check "an argument with a quote" has "arg:it's"
    check "an argument with a dollar sign, unexpanded" has 'arg:$HOME'
    check "the host's current directory" has "cwd:$PWD"
    check "a UMT_ variable" has "word:two  words"
    check "the offscreen platform" has "qpa:offscreen"
    check "root" has "user:0"
    check "stderr" has "on stderr"
    ;;
no-guest)
    # A kernel that cannot boot: QEMU refuses it at once.
    echo "not a kernel" >"$out.kernel"
    UMT_TESTBED_KERNEL="$out.kernel" "$runner" true >"$out" 2>&1
    status=$?
    rm -f "$out.kernel"
    cat "$out"
    check "fails with 125 (got $status)" test "$status" -eq 125
    check "says the guest did not run it" mentions "test bed: FAILED: the guest did not run the program to its end"
    ;;
guest-dies)
    # The kernel panics under the program: the guest stops without a status.
    "$runner" sh -c 'echo c >/proc/sysrq-trigger; sleep 600' >"$out" 2>&1
    status=$?
    cat "$out"
    check "fails with 125 (got $status)" test "$status" -eq 125
    check "says the guest did not run it" mentions "test bed: FAILED: the guest did not run the program to its end"
    # The console, where the kernel said why. Checked here rather than on a
    # time-out, where how far the guest got depends on the machine's load.
    check "shows the guest's console" mentions "Kernel panic"
    ;;
time-out)
    UMT_TESTBED_TIMEOUT=12 "$runner" sleep 600 >"$out" 2>&1
    status=$?
    cat "$out"
    check "fails with 125 (got $status)" test "$status" -eq 125
    check "names the time-out" mentions "test bed: FAILED: the guest did not finish within 12 s"
    ;;
*)
    echo "usage: $0 exit-status|no-guest|guest-dies|time-out" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ]
