#!/usr/bin/env bash
# Runs one program inside the test bed guest and exits with its status.
#
#   tests/testbed/run-in-guest.sh <program> [args...]
#
# The guest is Debian's stock kernel under QEMU's software emulation (no KVM),
# with the host's root shared read-only, so the program and its build tree are
# at the same paths inside. It runs as root in this directory, with
# QT_QPA_PLATFORM=offscreen, beside a built-in serial port (ttyS0) and with
# USB/IP's virtual host controller and the USB-serial drivers loaded; the
# guest has loopback and no other network. Its output comes back here.
#
# When the guest cannot start, ends without running the program to its end,
# or runs out of time, this says so on stderr and exits with 125 (126/127
# keep their shell meanings for the program itself), never with 0.
#
# UMT_TESTBED_TIMEOUT  seconds for the whole run, boot included (default 300)
# UMT_TESTBED_MEMORY   guest memory (default 1536M)
# UMT_TESTBED_CPUS     guest processors (default 2)
# UMT_TESTBED_CACHE    where the kernel is kept (see prepare-guest.sh)
# UMT_TESTBED_KERNEL   a kernel image to boot instead of the cached one
# UMT_TESTBED_KEEP     when set, the job folder (console log, QEMU's output) stays
# Variables named ASAN_*, UBSAN_*, LSAN_*, GTEST_*, UMT_* and LANG/LC_* are
# passed on to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

harness_failure=125
fail() {
    echo "test bed: FAILED: $*" >&2
    exit "$harness_failure"
}

[ $# -ge 1 ] || fail "usage: $0 <program> [args...]"
timeout_seconds=${UMT_TESTBED_TIMEOUT:-300}
[[ $timeout_seconds =~ ^[1-9][0-9]*$ ]] || fail "UMT_TESTBED_TIMEOUT must be a number of seconds"

# The guest has /tmp, /run, /dev, /proc and /sys of its own. A build tree in
# the host's /tmp (a clone made there, say) is still wanted inside: its
# top folder there is lent to the guest, read-only, at the same path. Under
# the others a program or folder is not what the host has.
lent=()
for path in "$PWD" "$1"; do
    real=$(realpath -m -- "$path")
    case "$real/" in
    /tmp/?*/*)
        top=${real#/tmp/}
        top=/tmp/${top%%/*}
        [[ " ${lent[*]} " == *" $top "* ]] || lent+=("$top")
        ;;
    /tmp/* | /run/* | /dev/* | /proc/* | /sys/*)
        fail "$path is not visible in the guest (it has its own /tmp and /run): build and run elsewhere"
        ;;
    esac
done

qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || fail "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs it)"
firmware=/usr/share/qemu/qboot.rom
[ -f "$firmware" ] || fail "$firmware is missing (package qemu-system-data)"

guest=$("$here/prepare-guest.sh") || fail "could not prepare the guest (see above)"
eval "$guest" # kernel=, initramfs=, kernel_version=
kernel=${UMT_TESTBED_KERNEL:-$kernel}

job=$(mktemp -d "${TMPDIR:-/tmp}/umt-testbed.XXXXXX")
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    if [ -n "${UMT_TESTBED_KEEP:-}" ]; then
        echo "test bed: kept $job" >&2
    else
        rm -rf "$job"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One word for the guest's /bin/sh, whatever it holds: in single quotes, each
# single quote written as '\''.
quote() {
    local quote="'" escaped="'\\''"
    printf "'%s'" "${1//$quote/$escaped}"
}

# The job: this directory, the environment, then the program itself.
{
    echo "cd -- $(quote "$PWD") || exit $harness_failure"
    echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    echo "export HOME=/tmp TMPDIR=/tmp XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen"
    echo "export UMT_TESTBED_GUEST=1"
    echo "mkdir -p -m 700 /run/user/0"
    echo "export LANG=$(quote "${LANG:-C.UTF-8}")"
    while IFS= read -r name; do
        echo "export $name=$(quote "${!name}")"
    done < <(compgen -e | grep -E '^(ASAN_|UBSAN_|LSAN_|GTEST_|UMT_|LC_)' | grep -vx 'UMT_TESTBED_GUEST')
    printf 'exec'
    for word in "$@"; do
        printf ' %s' "$(quote "$word")"
    done
    printf '\n'
} >"$job/job.sh"
printf '%s\n' "${lent[@]}" >"$job/lent"

start_ns=$(date +%s%N)
# -nodefaults: no network, no display, no default serial port; only what is
# named here. The kernel's console is a virtio console (hvc0) into a file, so
# the built-in serial port (-serial null: ttyS0 on an 8250) stays free for the
# tests to watch.
timeout --kill-after=5 "$timeout_seconds" "$qemu" \
    -nodefaults -no-user-config -no-reboot -display none \
    -machine pc,accel=tcg -cpu max -smp "${UMT_TESTBED_CPUS:-2}" -m "${UMT_TESTBED_MEMORY:-1536M}" \
    -bios "$firmware" -kernel "$kernel" -initrd "$initramfs" \
    -append "console=hvc0 rdinit=/init panic=-1 mitigations=off" \
    -device virtio-serial-pci \
    -chardev file,id=console,path="$job/console.log" -device virtconsole,chardev=console \
    -serial null \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=job,path="$job",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=job,mount_tag=job \
    </dev/null >"$job/qemu.log" 2>&1 &
qemu_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))

[ -f "$job/output" ] && cat "$job/output"

show_guest() {
    echo "--- QEMU said:" >&2
    cat "$job/qemu.log" >&2
    echo "--- the guest's console (last 60 lines):" >&2
    tail -n 60 "$job/console.log" >&2 2>/dev/null || echo "(none)" >&2
    echo "---" >&2
}

if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    show_guest
    fail "the guest did not finish within $timeout_seconds s (UMT_TESTBED_TIMEOUT): $*"
fi
if [ ! -f "$job/status" ]; then
    show_guest
    fail "the guest did not run the program to its end (QEMU exit status $qemu_status): $*"
fi
status=$(cat "$job/status")
[[ $status =~ ^[0-9]+$ ]] || fail "the guest left an unreadable status '$status'"
printf 'test bed: %s ended with status %s; guest run %d.%d s\n' "$1" "$status" \
    $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100)) >&2
exit "$status"
