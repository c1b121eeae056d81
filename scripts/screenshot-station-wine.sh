#!/usr/bin/env bash
# The Windows demo program's station window under Wine, in a Wine desktop of
# 1366x768 on a virtual X display: works its simulated tray from the
# keyboard as scripts/screenshot-station.sh does (a PASS whose module was
# pulled, a FAIL, two empty tiles) and saves a picture of the desktop.
#
#   scripts/screenshot-station-wine.sh [build-dir] [output.png]
#
# Defaults: build-windows/x86_64 (scripts/windows.sh build, with its Wine
# prefix from the test step), docs/station-wine.png. The programs run from
# the build folder, with Qt's DLLs from the cache and MinGW's from the
# compiler (WINEPATH), as the suite runs there. Needs wine, xvfb, xdotool
# and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-windows/x86_64}
output=${2:-docs/station-wine.png}
program="$build_dir/src/usb-module-tester-demo.exe"
[ -f "$program" ] || { echo "screenshot-station-wine.sh: no $program (scripts/windows.sh build)" >&2; exit 1; }
for tool in wine Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "screenshot-station-wine.sh: $tool is missing" >&2; exit 1; }
done
arch=$(basename "$build_dir")
if [ "$(id -u)" = 0 ]; then cache=/var/cache/usb-module-tester; else cache=${XDG_CACHE_HOME:-$HOME/.cache}/usb-module-tester; fi
cache=${UMT_CACHE_DIR:-$cache}

export WINEPREFIX="$PWD/$build_dir/wine" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
dirs=("$cache/qt-6.4.2-shared-$arch-w64-mingw32/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  dirs+=("$(dirname "$("$arch-w64-mingw32-g++-posix" -print-file-name="$dll")")")
done
WINEPATH=""
for dir in "${dirs[@]}"; do WINEPATH+="Z:${dir//\//\\};"; done
export WINEPATH=${WINEPATH%;}

pids=()
work=$(mktemp -d)
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver --kill 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshot-station-wine.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

wine explorer /desktop=umt,1366x768 "$(winepath -w "$program")" --station \
  --slots 'A=1-1.1,B=1-1.2,C=1-1.3,D=1-1.4' >/dev/null 2>&1 &
pids+=($!)
desktop=$(timeout 60 xdotool search --sync --onlyvisible --name 'Wine desktop' | head -n1)
import -window "$desktop" "$work/bare.png"

# Waits until the picture differs from `$1` and then holds still.
source scripts/picture-settled.sh
waited() { settled "$desktop" "$1" 150 1 "screenshot-station-wine.sh: the window did not change as it should"; }
waited "$work/bare.png" # the window is drawn
cp "$work/again.png" "$work/empty.png"
press() {
  local tabs=$1 before=$2
  xdotool key ctrl+l
  for _ in $(seq "$tabs"); do xdotool key Tab; done
  xdotool key space
  waited "$before"
}
press 6 "$work/empty.png" # Good into 1-1.1 (A): PASS
cp "$work/again.png" "$work/1.png"
press 12 "$work/1.png" # Wrong byte into 1-1.2 (B): FAIL
cp "$work/again.png" "$work/2.png"
press 9 "$work/2.png" # Pull 1-1.1: A's PASS stays, pulled
xdotool key ctrl+l
xdotool mousemove --window "$desktop" 1360 760
sleep 0.5

mkdir -p "$(dirname "$output")"
import -window "$desktop" "$output"
echo "Saved $output"
