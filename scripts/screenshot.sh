#!/usr/bin/env bash
# Starts the demo program on a virtual X display, presses Devices, Open and
# Send the way a person would, and saves a picture of the window.
#
#   scripts/screenshot.sh [build-dir] [output.png]
#
# Defaults: build-dir build, output docs/screenshot.png. Needs xvfb, xdotool,
# openbox (for a window frame with its caption) and imagemagick's import and
# compare. Each press must change the part of the window it changes (the
# field, the status bar), or the script fails without saving.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
output=${2:-docs/screenshot.png}
caption='Testowa transmisja z użyciem D2XX'

for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# A build dir that exists keeps its own options; a new one gets no tests.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DUMT_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target usb-module-tester-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

pids=()
work=""
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$work" ] || rm -rf "$work"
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

# Presses a button (its centre inside the window's inner area) and waits
# until the part of the window that the press changes does change: a press
# that missed, or a window that did not do its part, fails the script
# instead of leaving a picture of the wrong state.
work=$(mktemp -d)
part() { import -window "$window" -crop "$1" +repage "$2"; }
press() {
  local x=$1 y=$2 changes=$3 what=$4
  part "$changes" "$work/before.png"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  for _ in $(seq 50); do
    sleep 0.1
    part "$changes" "$work/after.png"
    differing=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
    [ "${differing%% *}" != 0 ] && return 0
  done
  echo "screenshot.sh: pressing $what changed nothing where it should; the click missed" >&2
  exit 1
}
press 45 116 185x89+8+8 Devices    # DevMemo shows the first module
press 269 20 625x19+0+291 Open     # the status bar says the module is open
press 573 20 521x169+96+104 Send   # RcvMemo shows the answer
# Park the pointer away from the buttons so none shows its hover look.
xdotool mousemove 1000 620
sleep 0.5

mkdir -p "$(dirname "$output")"
import -window "$window" -frame "$output"
echo "Saved $output"
