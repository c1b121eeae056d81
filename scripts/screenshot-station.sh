#!/usr/bin/env bash
# Starts the demo program's station window on a virtual X display of
# 1366x768, works its simulated tray from the keyboard as a person would
# (Tab to a tray button, Space), and saves a picture with a PASS tile whose
# module was pulled, a FAIL tile and two empty ones.
#
#   scripts/screenshot-station.sh [build-dir] [output.png]
#
# Defaults: build-dir build, output docs/station.png. Needs what
# scripts/screenshot.sh needs. The picture is taken once the window has
# shown both verdicts, or the script fails without saving.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
output=${2:-docs/station.png}
caption='USB Module Tester: station'

for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "screenshot-station.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DUMT_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target usb-module-tester-demo -j "${UMT_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null

pids=()
work=$(mktemp -d)
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "screenshot-station.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

"$build_dir/src/usb-module-tester-demo" --station \
  --slots 'A=1-1.1,B=1-1.2,C=1-1.3,D=1-1.4' >/dev/null 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
# The keys go to the window that has the focus, as a person's do.
xdotool windowactivate --sync "$window"
sleep 0.5

# Waits until the picture differs from `$1` and then holds still.
source scripts/picture-settled.sh
waited() { settled "$window" "$1" 100 0.5 "screenshot-station.sh: the window did not show the tray's modules"; }
# From the label field (Ctrl+L), Tab goes to New batch, the four tiles, then
# each port's Good, Silent, Wrong byte and Pull.
press() {
  local tabs=$1 before=$2
  xdotool key ctrl+l
  for _ in $(seq "$tabs"); do xdotool key Tab; done
  xdotool key space
  waited "$before"
}
import -window "$window" "$work/empty.png"
press 6 "$work/empty.png"       # Good into 1-1.1 (A): PASS
cp "$work/again.png" "$work/1.png"
press 12 "$work/1.png"          # Wrong byte into 1-1.2 (B): FAIL
cp "$work/again.png" "$work/2.png"
press 9 "$work/2.png"           # Pull 1-1.1: A's PASS stays, pulled
xdotool key ctrl+l
xdotool mousemove 1360 760
sleep 0.3

mkdir -p "$(dirname "$output")"
import -window "$window" -frame "$output"
echo "Saved $output"
