#!/usr/bin/env bash
# The Windows demo program under Wine, in a Wine desktop on a virtual X
# display: presses Devices, Open and Send the way a person would and saves a
# picture of the window with the frame Wine draws for it.
#
#   scripts/screenshot-wine.sh [build-dir] [output.png]
#
# Defaults: build-windows/x86_64 (from scripts/windows.sh, with its package
# step), docs/screenshot-wine.png.
# Needs wine, xvfb, xdotool and imagemagick. Each press must change the part
# of the window it changes (the field, the status bar), or the script fails
# without saving.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-windows/x86_64}
output=${2:-docs/screenshot-wine.png}
# The program as the packages lay it out, with Qt's DLLs beside it.
program=$(find "$build_dir/stage" -mindepth 2 -maxdepth 2 -name usb-module-tester-demo.exe 2>/dev/null | head -n1)
[ -n "$program" ] ||
  { echo "screenshot-wine.sh: no packaged program in $build_dir/stage (scripts/windows.sh build package)" >&2; exit 1; }
for tool in wine Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "screenshot-wine.sh: $tool is missing" >&2; exit 1; }
done

export WINEPREFIX="$PWD/$build_dir/wine" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The window's place and outer size on the screen, as the program sets them.
left=219 top=154 width=633 height=337

pids=()
work=""
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver --kill 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "$work" ] || rm -rf "$work"
}
trap stop_all EXIT

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x640x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "screenshot-wine.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"

# A Wine desktop as large as the screen: Wine draws the window's frame and
# caption itself, as Windows would.
wine explorer /desktop=umt,1024x640 "$(winepath -w "$program")" >/dev/null 2>&1 &
pids+=($!)
desktop=$(timeout 60 xdotool search --sync --onlyvisible --name 'Wine desktop' | head -n1)
# Wait until the window is drawn: the pixel in its caption is no longer the
# desktop's.
for _ in $(seq 100); do
  colour=$(import -window "$desktop" -crop 1x1+$((left + 100))+$((top + 8)) txt:- 2>/dev/null | tail -n1)
  background=$(import -window "$desktop" -crop 1x1+5+5 txt:- 2>/dev/null | tail -n1)
  [ "${colour##* }" != "${background##* }" ] && break
  sleep 0.2
done
sleep 1

# The inner area starts inside the frame Wine draws: a 3-pixel border and,
# above, the caption.
inner_left=$((left + 3))
inner_top=$((top + 22))
# Presses a button (its centre inside the window's inner area) and waits
# until the part of the window that the press changes (x, y, width, height
# inside the inner area) does change: a press that missed, or a window that
# did not do its part, fails the script instead of leaving a picture of the
# wrong state.
work=$(mktemp -d)
part() {
  import -window "$desktop" -crop "$3x$4+$((inner_left + $1))+$((inner_top + $2))" +repage "$5"
}
press() {
  local x=$1 y=$2 what=$7
  part "$3" "$4" "$5" "$6" "$work/before.png"
  xdotool mousemove --window "$desktop" $((inner_left + x)) $((inner_top + y)) click 1
  for _ in $(seq 50); do
    sleep 0.2
    part "$3" "$4" "$5" "$6" "$work/after.png"
    differing=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
    [ "${differing%% *}" != 0 ] && return 0
  done
  echo "screenshot-wine.sh: pressing $what changed nothing where it should; the click missed" >&2
  exit 1
}
press 45 116 8 8 185 89 Devices      # DevMemo shows the first module
press 269 20 0 291 625 19 Open       # the status bar says the module is open
press 573 20 96 104 521 169 Send     # RcvMemo shows the answer
xdotool mousemove --window "$desktop" 1000 620
sleep 0.5

mkdir -p "$(dirname "$output")"
import -window "$desktop" -crop "${width}x${height}+${left}+${top}" +repage "$output"
echo "Saved $output"
