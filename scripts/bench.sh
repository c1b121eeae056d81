#!/usr/bin/env bash
# Builds and runs the benchmarks and long runs, which ./test.sh never runs:
# one "Send" exchange on the serial-port driver beside bare system calls and
# pyserial, a read that nothing answers, and the two soaks (serial port and
# simulated module). The serial ones run on fake adapters under umockdev;
# then the same exchange runs on the kernel's own USB-serial driver with the
# emulated chip, in the test bed guest (tests/testbed/run-in-guest.sh), and
# so do the program's --all and --watch on a tray of emulated chips. Last,
# what --record adds to one --test, on SQLite and on a PostgreSQL server of
# the benchmark's own over loopback.
#
#   scripts/bench.sh [build-dir]     (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

dir=${1:-build-bench}
cmake -S . -B "$dir" -DUMT_BUILD_BENCH=ON
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" \
  --target serial_exchange_bench soak_serial soak_simulated testbed_exchange_bench \
  testbed_tray_bench record_bench

# umockdev's ioctl sockets live under TMPDIR; their paths have 108 characters.
export TMPDIR=/tmp

echo "== One Send exchange, and a read nothing answers =="
# Interleaved repetitions, so that a busy spell of the machine does not fall
# on one of the three alone.
umockdev-wrapper "$dir/bench/serial_exchange_bench" \
  --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true

echo "== Soak: 1,000 x Open, Send, Close on a fake serial adapter =="
umockdev-wrapper "$dir/bench/soak_serial" 1000

echo "== Soak: 10,000 x Open, Send, Close on the simulated module =="
"$dir/bench/soak_simulated" 10000

echo "== One Send exchange on the kernel's driver with the emulated chip (test bed guest) =="
tests/testbed/run-in-guest.sh "$dir/bench/testbed_exchange_bench" \
  --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true

echo "== --all and --watch on a tray of emulated chips, against --test of one (test bed guest) =="
tests/testbed/run-in-guest.sh "$dir/bench/testbed_tray_bench" 10

echo "== What --record adds to one --test: SQLite, and PostgreSQL on loopback =="
(cd "$dir" && ./bench/record_bench \
  --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true)
