#!/usr/bin/env bash
# The tool for Windows, cross-built on Debian 12 with MinGW-w64:
#   1. installs what it needs (MinGW-w64, NSIS, Wine 64- and 32-bit),
#   2. builds Qt as DLLs for each width once, into a cache folder outside
#      the clone (kept for later runs on the same machine),
#   3. builds usb-module-tester.exe and usb-module-tester-demo.exe, 64- and
#      32-bit, with the test suite,
#   4. runs the suite under Wine (each width in a Wine prefix of its own),
#   5. makes the packages, an NSIS installer and a portable .zip per width,
#      checks them under Wine and builds them again to show that they come
#      out the same.
#
# usage: scripts/windows.sh [deps|qt|build|test|package|all]...   (default: all)
#   UMT_WINDOWS_ARCHES  widths to build, default "x86_64 i686"
#   UMT_CACHE_DIR       where the Qt builds are kept, default
#                       /var/cache/usb-module-tester (root) or
#                       ~/.cache/usb-module-tester
#   UMT_JOBS            parallel jobs, default the number of cores
# The programs and packages end up in build-windows/<arch>/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

arches=${UMT_WINDOWS_ARCHES:-x86_64 i686}
jobs=${UMT_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ -n "${UMT_CACHE_DIR:-}" ]; then
  cache=$UMT_CACHE_DIR
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/usb-module-tester
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/usb-module-tester
fi

# Qt's source as Debian ships it, of the very version installed for the host,
# whose tools (moc, rcc, uic from qt6-base-dev-tools) the cross build uses.
qt_debian_version() {
  dpkg-query -W -f='${source:Version}' libqt6core6 2>/dev/null || echo 6.4.2+dfsg-10
}
qt_version=6.4.2
# SQLite for Qt's SQLite driver: Debian's own source of the library the host
# has (Debian's Qt source leaves out the copy that Qt's carries).
sqlite_debian_version() {
  dpkg-query -W -f='${source:Version}' libsqlite3-0 2>/dev/null || echo 3.40.1-2+deb12u2
}

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=900 "$@"
}

log() { printf '== %s ==\n' "$*"; }
seconds_since() { echo $(($(date +%s) - $1)); }

# "shared": Qt as DLLs, which the packages ship beside the programs so that a
# user can put in a changed Qt. A name of its own, so that the static builds
# of older clones on the same machine stay where they are.
qt_prefix() { echo "$cache/qt-$qt_version-shared-$1-w64-mingw32"; }
build_dir() { echo "$repo/build-windows/$1"; }

# --- 1. What building and testing need ---------------------------------------

step_deps() {
  scripts/install-deps.sh
  # NSIS makes 32-bit installers, so even the 64-bit packages need 32-bit
  # Wine (an i386 package) for their check.
  # tclsh makes SQLite's one-file source for Qt's SQLite driver.
  local packages=(ninja-build nsis librsvg2-bin icoutils wine wine64 wine32:i386 xvfb xauth tcl)
  local arch
  for arch in $arches; do
    case $arch in
      x86_64) packages+=(g++-mingw-w64-x86-64-posix) ;;
      i686) packages+=(g++-mingw-w64-i686-posix) ;;
      *) echo "UMT_WINDOWS_ARCHES: no such width: $arch (x86_64, i686)" >&2; exit 2 ;;
    esac
  done
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  local need_source=0
  for arch in $arches; do
    [ -f "$(qt_prefix "$arch")/.umt-recipe" ] || need_source=1
  done
  if [ ${#missing[@]} -eq 0 ] && { [ $need_source -eq 0 ] || [ -f /etc/apt/sources.list.d/usb-module-tester-src.sources ]; }; then
    return
  fi

  # Qt's source comes from Debian itself: one deb-src line for bookworm.
  if [ ! -f /etc/apt/sources.list.d/usb-module-tester-src.sources ]; then
    "${as_root[@]}" tee /etc/apt/sources.list.d/usb-module-tester-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  # wine32 is an i386 package. Adding the architecture makes apt keep every
  # library that both architectures install (libc6, libgcc-s1, ...) at one
  # version, so this may upgrade some amd64 base packages to the current
  # bookworm point release along with it. That is wanted, not a side effect:
  # nothing else is upgraded, and ./test.sh runs on the result.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "Adding the i386 architecture for 32-bit Wine"
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  apt_get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    log "Installing ${missing[*]}"
    apt_get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# --- 2. Qt for MinGW, once per width and recipe -------------------------------

# Everything that decides what ends up in the cached Qt. A change to any of it
# (or to the toolchain files) builds Qt again. Qt's DLLs and the programs
# share MinGW's runtime DLLs (Qt allows no static runtime in a shared Qt). A
# module or plugin that the programs come to need is one -feature-... here
# and one line in packaging/windows/QtRuntime.cmake. Qt SQL comes with its
# SQLite driver alone, on the SQLite that Qt's source carries (the results
# database); there is no PostgreSQL client library for MinGW to build its
# PostgreSQL driver on, and the others (ODBC, which MinGW would offer) are
# left out.
# Optimised for size (-Os) rather than speed: the DLLs come out smaller and
# the build takes a fifth less time (23 instead of 27 CPU-minutes for x86_64,
# measured), which counts on a small CI machine; a window of a few buttons
# loses nothing by it.
qt_configure_args() {
  local arch=$1
  echo -release -optimize-size -shared -prefix "$(qt_prefix "$arch")" \
    -xplatform win32-g++ -qt-host-path /usr \
    -nomake examples -nomake tests \
    -no-feature-tabletevent \
    -no-dbus -no-opengl -no-feature-vulkan -no-feature-direct2d -no-feature-directwrite3 \
    -no-feature-network -no-feature-printsupport -no-feature-xml \
    -sql-sqlite -qt-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-oci -no-sql-db2 \
    -no-sql-ibase \
    -no-feature-concurrent -no-feature-pdf -no-icu \
    -no-harfbuzz -no-freetype -no-libjpeg -no-gif -no-ico \
    -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-textodfwriter \
    -no-feature-sessionmanager -no-feature-gestures -no-feature-filesystemmodel \
    -no-feature-style-stylesheet -no-feature-style-fusion \
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget -no-feature-dockwidget \
    -no-feature-undocommand -no-feature-colordialog -no-feature-fontdialog \
    -no-feature-filedialog -no-feature-wizard -no-feature-systemtrayicon \
    -- -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_TOOLCHAIN_FILE="$(qt_prefix "$arch")/toolchain/mingw-w64-$arch.cmake"
}

qt_recipe() {
  local arch=$1
  echo "qt6-base $(qt_debian_version)"
  echo "sqlite3 $(sqlite_debian_version)"
  qt_configure_args "$arch"
  cat cmake/mingw-w64.cmake "cmake/mingw-w64-$arch.cmake"
  "$arch-w64-mingw32-g++-posix" --version | head -n 1
}

step_qt() {
  mkdir -p "$cache"
  local arch
  for arch in $arches; do
    # One build at a time per cache, also across runs started together.
    (
      flock 9
      build_qt "$arch"
    ) 9>"$cache/.lock"
  done
}

# SQLite as the one C file and header that Qt's SQLite driver builds in
# (what -qt-sqlite takes), made from Debian's source with its own tool.
sqlite_amalgamation() {
  local work=$1 into=$2 source
  mkdir -p "$work/sqlite/download" "$work/sqlite/build" "$into"
  (
    cd "$work/sqlite/download"
    chown _apt . 2>/dev/null || true
    apt-get source -q "sqlite3=$(sqlite_debian_version)" >"$work/sqlite/source.log" 2>&1 ||
      apt-get source -q sqlite3 >>"$work/sqlite/source.log" 2>&1 ||
      { cat "$work/sqlite/source.log" >&2; exit 1; }
  )
  source=$(find "$work/sqlite/download" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')
  (cd "$work/sqlite/build" && "$source/configure" --disable-tcl && make sqlite3.c) \
    >"$work/sqlite/build.log" 2>&1 || { tail -n 30 "$work/sqlite/build.log" >&2; exit 1; }
  cp "$work/sqlite/build/sqlite3.c" "$work/sqlite/build/sqlite3.h" "$into/"
}

build_qt() {
  local arch=$1 prefix recipe
  local upstream
  upstream=$(qt_debian_version)
  upstream=${upstream%%+*}
  if [ "$upstream" != "$qt_version" ]; then
    echo "The host's Qt is $upstream; this script builds $qt_version for Windows: update qt_version" >&2
    exit 1
  fi
  prefix=$(qt_prefix "$arch")
  recipe=$(qt_recipe "$arch")
  if [ -f "$prefix/.umt-recipe" ] && [ "$(cat "$prefix/.umt-recipe")" = "$recipe" ]; then
    log "Qt $qt_version for $arch: cached in $prefix"
    return
  fi
  log "Qt $qt_version for $arch: building into $prefix"
  local started
  started=$(date +%s)
  rm -rf "$prefix"
  mkdir -p "$prefix/toolchain"
  # Qt's own toolchain file points at these, so they live beside it.
  cp cmake/mingw-w64.cmake "cmake/mingw-w64-$arch.cmake" "$prefix/toolchain/"

  local work=$cache/work-$arch
  rm -rf "$work"
  mkdir -p "$work/download"
  (
    cd "$work/download"
    # apt's downloader runs as _apt and wants to write here.
    chown _apt "$work/download" 2>/dev/null || true
    apt-get source -q "qt6-base=$(qt_debian_version)" >"$work/source.log" 2>&1 ||
      { cat "$work/source.log" >&2; exit 1; }
  )
  local source
  source=$(find "$work/download" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
  sqlite_amalgamation "$work" "$source/src/3rdparty/sqlite"
  mkdir -p "$work/build"
  # shellcheck disable=SC2046 # the arguments are split on purpose
  (cd "$work/build" && "$source/configure" $(qt_configure_args "$arch")) >"$work/configure.log" 2>&1 ||
    { tail -n 60 "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
    { grep -A12 -m3 '^FAILED' "$work/build.log" >&2 || tail -n 60 "$work/build.log" >&2; exit 1; }
  cmake --install "$work/build" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log" >&2; exit 1; }
  # What took how long, for whoever wants to make the build shorter.
  cp "$work/build/.ninja_log" "$prefix/build-times.ninja_log" 2>/dev/null || true
  rm -rf "$work"
  printf '%s\n' "$recipe" >"$prefix/.umt-recipe"
  log "Qt $qt_version for $arch: built in $(seconds_since "$started") s"
}

# --- 3. The programs and the test suite ----------------------------------------

step_build() {
  local arch started
  for arch in $arches; do
    started=$(date +%s)
    log "Building for $arch in $(build_dir "$arch")"
    local prefix
    prefix=$(qt_prefix "$arch")
    [ -f "$prefix/.umt-recipe" ] || { echo "No Qt for $arch in $prefix: run $0 qt" >&2; exit 1; }
    # Qt's toolchain file sets the host tools and loads ours from the cache.
    cmake -S . -B "$(build_dir "$arch")" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DUMT_WERROR=ON -DUMT_BUILD_TESTS=ON \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
    cmake --build "$(build_dir "$arch")" --parallel "$jobs"
    log "Built for $arch in $(seconds_since "$started") s"
  done
}

# --- 4. The suite under Wine ----------------------------------------------------

# Each width gets a Wine prefix of its own in its build folder: 64-bit Wine
# for x86_64, 32-bit Wine for i686.
wine_env() {
  local arch=$1
  export WINEPREFIX
  WINEPREFIX="$(build_dir "$arch")/wine"
  if [ "$arch" = x86_64 ]; then export WINEARCH=win64; else export WINEARCH=win32; fi
  # No crash dialogs, no "Wine Mono/Gecko missing" questions, little noise.
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Runs a command on a virtual X display with a window manager: without one,
# Wine waits about two seconds for every window it shows to be mapped.
with_display() {
  local display_file xvfb wm status=0
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "Xvfb did not start" >&2; kill "$xvfb"; return 1; }
  local display
  display=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
  DISPLAY=$display "$@" || status=$?
  wineserver --kill 2>/dev/null || true
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  return $status
}

# Where the suite's programs find Qt's DLLs (in the cache) and MinGW's (with
# the compiler): they run from the build folder, where neither lies. The
# packages carry both beside the programs instead.
wine_dll_path() {
  local arch=$1 dirs dll
  dirs=("$(qt_prefix "$arch")/bin")
  for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dirs+=("$(dirname "$("$arch-w64-mingw32-g++-posix" -print-file-name="$dll")")")
  done
  # Wine's drive Z: is the root of the file system.
  local path="" dir
  for dir in "${dirs[@]}"; do path+="Z:${dir//\//\\};"; done
  echo "${path%;}"
}

system_dir() {
  echo "$WINEPREFIX/drive_c/windows/system32"
}

step_test() {
  local arch started
  for arch in $arches; do
    started=$(date +%s)
    (
      wine_env "$arch"
      log "Testing $arch under Wine ($WINEARCH, $WINEPREFIX)"
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1
        wineserver --wait
      fi
      # The real program finds the chip maker's library in the system
      # directory only: the stand-in goes there, as the maker's installer
      # puts the real one. (The tests plant copies in the program's and the
      # current folder themselves and check that those are never taken.)
      cp "$(build_dir "$arch")/tests/libfake_ftd2xx.dll" "$(system_dir)/ftd2xx.dll"
      export WINEPATH
      WINEPATH=$(wine_dll_path "$arch")
      # The window tests need a display; Wine's windows go to a virtual one.
      # One binary at a time: the simulated module's timing tests allow a few
      # milliseconds, which a machine busy with several Wine processes at
      # once can take from them.
      with_display ctest --test-dir "$(build_dir "$arch")" --output-on-failure
      wineserver --kill 2>/dev/null || true
    )
    log "Tested $arch in $(seconds_since "$started") s"
  done
}

# --- 5. The packages -------------------------------------------------------------

# The packages of one commit come out the same when built again: the two
# programs alone (no tests), later, from a copy of the sources in another
# folder. The copy is what git would commit now.
check_reproducible() {
  local arch=$1 again package status=0
  again=$(mktemp -d)
  mkdir -p "$again/source"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -C "$again/source" -xf -
  else
    tar --exclude='./build*' -cf - . | tar -C "$again/source" -xf -
  fi
  if ! { cmake -S "$again/source" -B "$again/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$(qt_prefix "$arch")/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DUMT_BUILD_TESTS=OFF &&
    cmake --build "$again/build" --parallel "$jobs" --target windows-packages; } >"$again/build.log" 2>&1; then
    tail -n 40 "$again/build.log" >&2
    echo "The second build for $arch failed" >&2
    status=1
  fi
  for package in "$(build_dir "$arch")/packages"/*; do
    [ $status -eq 0 ] || break
    if cmp "$package" "$again/build/packages/$(basename "$package")"; then
      echo "ok: built again in another folder: the same $(basename "$package")"
    else
      echo "FAIL: built again in another folder, $(basename "$package") differs" >&2
      status=1
    fi
  done
  rm -rf "$again"
  return $status
}

step_package() {
  local arch started
  # Every time in the packages is the commit's.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH
  fi
  for arch in $arches; do
    started=$(date +%s)
    log "Packages for $arch"
    cmake --build "$(build_dir "$arch")" --target windows-packages
    (
      wine_env "$arch"
      [ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver --wait; }
      # On a display: the check starts the installed program, window and all.
      with_display packaging/windows/check-windows-package.sh "$(build_dir "$arch")" "$arch"
      wineserver --kill 2>/dev/null || true
    )
    check_reproducible "$arch"
    ls -l "$(build_dir "$arch")/packages"
    log "Packages for $arch in $(seconds_since "$started") s"
  done
}

# --- main ---------------------------------------------------------------------

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(all)
for step in "${steps[@]}"; do
  case $step in
    deps) step_deps ;;
    qt) step_qt ;;
    build) step_build ;;
    test) step_test ;;
    package) step_package ;;
    all) step_deps; step_qt; step_build; step_test; step_package ;;
    *) echo "usage: $0 [deps|qt|build|test|package|all]..." >&2; exit 2 ;;
  esac
done
