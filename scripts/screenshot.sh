#!/usr/bin/env bash
# Starts the demo program on a virtual X display, presses Devices, Open and
# Send the way a person would, and saves a picture of the window.
#
#   scripts/screenshot.sh [build-dir] [output.png]
#
# Defaults: build-dir build, output docs/screenshot.png. Needs xvfb, xdotool,
# openbox (for a window frame with its caption) and imagemagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
output=${2:-docs/screenshot.png}
caption='Testowa transmisja z użyciem D2XX'

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# A build dir that exists keeps its own options; a new one gets no tests.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DUMT_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target usb-module-tester-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT

# Let the X server pick a free display number and tell us which.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x640x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"

# A window manager draws the frame and caption; without one the picture shows
# the inner area only.
if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

"$build_dir/src/usb-module-tester-demo" >/dev/null 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
sleep 0.5

# Button centres inside the window's inner area.
press() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}
press 45 116    # Devices
press 269 20    # Open
press 573 20    # Send
# Park the pointer away from the buttons so none shows its hover look.
xdotool mousemove 1000 620
sleep 0.5

mkdir -p "$(dirname "$output")"
import -window "$window" -frame "$output"
echo "Saved $output"
