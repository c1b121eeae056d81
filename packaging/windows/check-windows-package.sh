#!/usr/bin/env bash
# Checks the Windows packages of one cross build (scripts/windows.sh runs it):
#   - the programs and every DLL in the package import nothing but Windows'
#     own DLLs and the DLLs the package carries beside them; the programs
#     take Qt from those DLLs, so that a user can put in a changed Qt; the
#     stand-in library of the tests imports Windows' DLLs only;
#   - both programs carry the icon and their version information;
#   - the portable .zip holds exactly the programs, Qt's and MinGW's DLLs
#     and plugins as windeployqt lays them out, the icon, the README, the
#     licence, the third-party notices and the licence texts, and those say
#     what they must;
#   - the installer installs silently under Wine: the same files, three
#     Start-menu entries, the entry under Apps; the program starts from the
#     installed folder, and records a verdict to SQLite from there; its
#     uninstaller removes all of it.
# usage: check-windows-package.sh BUILD_DIR x86_64|i686
#   with WINEPREFIX set to a Wine prefix of that width to install into
set -euo pipefail
build=$1
case ${2:-} in
  # The registry view of the installer's width (reg itself runs 32-bit).
  x86_64) width=win64 triple=x86_64-w64-mingw32 view=(/reg:64) libgcc=libgcc_s_seh-1.dll ;;
  i686) width=win32 triple=i686-w64-mingw32 view=() libgcc=libgcc_s_dw2-1.dll ;;
  *) echo "usage: $0 BUILD_DIR x86_64|i686" >&2; exit 2 ;;
esac
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix to install into}"
# 64-bit programs in a 64-bit prefix, 32-bit ones in a 32-bit prefix: either
# way the installer's folder is "Program Files".
program_files="Program Files"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
base=usb-module-tester-$version-$width
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# --- Imports -----------------------------------------------------------------
# Windows' own DLLs, which every Windows has.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|uuid|comdlg32|winspool|imm32|winmm|ws2_32|version|netapi32|userenv|mpr|uxtheme|dwmapi|shlwapi|wtsapi32|shcore|d3d9|d3d11|dxgi|setupapi|authz|msvcrt|api-ms-win-[a-z0-9-]+|bcrypt|crypt32|comctl32|synchronization)\.dll$'
stage=$build/stage/$base
imports_of() { "$triple-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'; }
# What Windows finds beside the programs: the DLLs in the package's folder.
carried=$(find "$stage" -maxdepth 1 -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z' | sort)
while read -r file; do
  name=${file#"$stage"/}
  foreign=$(imports_of "$file" | grep -Ev "$system_dlls" | grep -vxF -f <(echo "$carried") || true)
  if [ -n "$foreign" ]; then
    fail "$name needs DLLs that neither Windows nor the package has: $(tr '\n' ' ' <<<"$foreign")"
  fi
done < <(find "$stage" -iname '*.exe' -o -iname '*.dll' | sort)
[ $failures -eq 0 ] && pass "the package's programs and DLLs need only Windows' DLLs and each other"
for program in usb-module-tester usb-module-tester-demo; do
  qt=$(imports_of "$stage/$program.exe" | grep -cxE 'qt6(core|gui|widgets|sql)\.dll' || true)
  [ "$qt" -eq 4 ] || fail "$program.exe does not take Qt Core, Gui, Widgets and SQL from the DLLs beside it"
done
stand_in=$build/tests/libfake_ftd2xx.dll
foreign=$(imports_of "$stand_in" | grep -Ev "$system_dlls" || true)
if [ -n "$foreign" ]; then
  fail "$(basename "$stand_in") needs DLLs that Windows does not have: $(tr '\n' ' ' <<<"$foreign")"
else
  pass "$(basename "$stand_in") imports only Windows' DLLs"
fi

# --- Icon and version information --------------------------------------------
# The texts of a version resource: its UTF-16 keys and values, each one a run
# of printable characters between the binary length and type fields.
version_texts() {
  wrestool --extract --raw --type=16 "$1" | python3 -c '
import re, sys
text = sys.stdin.buffer.read().decode("utf-16-le", "ignore")
print("\n".join(re.findall(r"[ -~]{2,}", text)))'
}
for program in usb-module-tester usb-module-tester-demo; do
  file=$build/src/$program.exe
  before=$failures
  resources=$(wrestool --list "$file")
  grep -q -- '--type=14' <<<"$resources" || fail "$program.exe has no icon"
  grep -q -- '--type=16' <<<"$resources" || fail "$program.exe has no version information"
  texts=$(version_texts "$file")
  for expected in "ProductName" "USB Module Tester" "FileVersion" "$version" \
                  "OriginalFilename" "$program.exe"; do
    grep -qxF -- "$expected" <<<"$texts" || fail "$program.exe: version information lacks '$expected'"
  done
  [ $failures -eq "$before" ] && pass "$program.exe has its icon and version $version"
done

# --- The portable .zip ---------------------------------------------------------
zip=$build/packages/$base.zip
zip_files() {
  python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$1"
}
zip_text() { python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' "$zip" "$base/$1"; }
listing=$(zip_files "$zip")
expected=$(printf "$base/%s\n" LICENSE.txt README.md THIRD-PARTY-NOTICES.txt \
  Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Sql.dll libstdc++-6.dll "$libgcc" libwinpthread-1.dll \
  platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
  licenses/LGPL-3.0.txt licenses/GPL-3.0.txt licenses/qt6-base-copyright.txt \
  licenses/sqlite3-copyright.txt \
  licenses/gcc-mingw-w64-copyright.txt licenses/mingw-w64-copyright.txt \
  usb-module-tester.exe usb-module-tester-demo.exe usb-module-tester.ico | LC_ALL=C sort)
if [ "$listing" = "$expected" ]; then
  pass "$base.zip holds the programs, Qt and MinGW's DLLs and plugins, the icon, the README and the licences"
else
  fail "$base.zip holds other files than expected: $(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]' | tr '\n' ' ')"
fi

# The texts say what they must: each licence is the one its name says, and
# the notices name every DLL the package carries.
before=$failures
contains() { # file, text...
  local file=$1 text content
  shift
  content=$(zip_text "$file" 2>/dev/null) || { fail "no $file in $base.zip"; return; }
  for text in "$@"; do
    grep -qF -- "$text" <<<"$content" || fail "$file does not say '$text'"
  done
}
contains LICENSE.txt "MIT License" "Copyright (c) 2026 the usb-module-tester authors"
contains licenses/LGPL-3.0.txt "GNU LESSER GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007"
contains licenses/GPL-3.0.txt "GNU GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007"
contains licenses/qt6-base-copyright.txt "Upstream-Name: qtbase" "src/3rdparty/zlib"
contains licenses/sqlite3-copyright.txt "public domain"
contains licenses/gcc-mingw-w64-copyright.txt "GCC RUNTIME LIBRARY EXCEPTION"
contains licenses/mingw-w64-copyright.txt "winpthreads" "ZPL-2.1"
mapfile -t dlls < <(grep -i '\.dll$' <<<"$listing" | sed 's|.*/||')
contains THIRD-PARTY-NOTICES.txt "LGPL-3.0" "GPL-3.0" "GCC Runtime Library Exception" "${dlls[@]}"
[ $failures -eq "$before" ] && pass "the licence, the notices (naming all ${#dlls[@]} DLLs) and the licence texts are in"

# --- The installer, silently under Wine ------------------------------------------
installer=$build/packages/$base-setup.exe
export WINEDEBUG=-all
c=$WINEPREFIX/drive_c
folder="$c/$program_files/USB Module Tester"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/USB Module Tester"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\usb-module-tester'
before=$failures
wine "$installer" /S
wineserver --wait
installed=$(cd "$folder" 2>/dev/null && find . -type f | sed "s|^\./|$base/|" | LC_ALL=C sort)
if [ "$installed" != "$(printf '%s\n' "$listing" "$base/uninstall.exe" | LC_ALL=C sort)" ]; then
  fail "the installer installed other files than the .zip holds: $(diff <(echo "$listing") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
fi
cmp -s "$folder/usb-module-tester.exe" "$stage/usb-module-tester.exe" ||
  fail "the installed program is not the one built"
cmp -s "$folder/Qt6Core.dll" "$stage/Qt6Core.dll" || fail "the installed Qt6Core.dll is not the one built"
for link in "USB Module Tester.lnk" "USB Module Tester (simulated module).lnk" \
            "Uninstall USB Module Tester.lnk"; do
  [ -f "$menu/$link" ] || fail "no Start-menu entry '$link'"
done
wine reg query "$key" /v DisplayVersion "${view[@]}" 2>/dev/null | grep -q "REG_SZ *$version" ||
  fail "no entry under Apps with version $version"
[ $failures -eq "$before" ] &&
  pass "$base-setup.exe installs all of the .zip's files, the Start-menu entries and the Apps entry"
before=$failures

# It starts from there, window and all, with the Qt beside it: Qt's DLLs and
# its platform and style plugins load from the installed folder, none from
# anywhere else (the Qt this was built with lies on this machine too).
loads=$(mktemp)
(cd "$c" && WINEPATH= WINEDEBUG=-all,+loaddll exec wine "$folder/usb-module-tester-demo.exe" >"$loads" 2>&1) &
started=$!
window=""
for _ in $(seq 120); do
  window=$(xdotool search --onlyvisible --name "Testowa transmisja" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$started" 2>/dev/null || break
  sleep 0.5
done
# Wine's log doubles every backslash.
logged_folder='C:\\Program Files\\USB Module Tester\\'
for dll in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll 'platforms\\qwindows.dll' 'styles\\qwindowsvistastyle.dll'; do
  grep -qiF "Loaded L\"$logged_folder$dll\"" "$loads" || fail "the installed program did not load $dll from its folder"
done
elsewhere=$(grep -iE 'Loaded L"[^"]*(qt6|qwindows|libstdc|libgcc|libwinpthread)' "$loads" | grep -viF "$logged_folder" || true)
[ -z "$elsewhere" ] || fail "the installed program loaded Qt or MinGW DLLs from elsewhere: $elsewhere"
wineserver --kill
wait "$started" 2>/dev/null || true
rm -f "$loads"
[ $failures -eq "$before" ] &&
  pass "the installed demo program opens its window on the Qt DLLs and plugins beside it"
before=$failures

# It keeps its verdicts from there too: Qt SQL and its SQLite driver beside
# it, SQLite built into the driver. A PostgreSQL database, which this build
# has no driver for, is refused before any test, saying why.
results=$c/umt-check-results.sqlite
rm -f "$results"
record_out=$(mktemp)
record_status=0
(cd "$c" && WINEPATH= exec wine "$folder/usb-module-tester-demo.exe" --test \
  --database 'C:\umt-check-results.sqlite' >"$record_out" 2>&1) || record_status=$?
if [ "$record_status" -ne 0 ] || [ "$(head -c 15 "$results" 2>/dev/null)" != "SQLite format 3" ]; then
  fail "the installed demo program did not record its verdict (status $record_status): $(tr '\n' ' ' <"$record_out")"
fi
record_status=0
(cd "$c" && WINEPATH= exec wine "$folder/usb-module-tester-demo.exe" --test \
  --database postgresql://line@db.example/results >"$record_out" 2>&1) || record_status=$?
if [ "$record_status" -ne 64 ] || ! grep -qF "this build has no PostgreSQL driver" "$record_out"; then
  fail "the installed demo program took a PostgreSQL database it has no driver for (status $record_status): $(tr '\n' ' ' <"$record_out")"
fi
rm -f "$record_out" "$results" "$results-wal" "$results-shm"
[ $failures -eq "$before" ] &&
  pass "the installed demo program records to SQLite, and says that it has no PostgreSQL driver"
before=$failures

# The uninstaller runs on from a copy of itself in the temporary folder, as
# on Windows; wineserver --wait waits for that copy too.
wine "$folder/uninstall.exe" /S
wineserver --wait
left=$(find "$folder" "$menu" 2>/dev/null || true)
[ -z "$left" ] || fail "the uninstaller left: $(tr '\n' ' ' <<<"$left")"
if wine reg query "$key" "${view[@]}" >/dev/null 2>&1; then fail "the uninstaller left the Apps entry"; fi
[ $failures -eq "$before" ] && pass "the uninstaller removes the files, the Start-menu entries and the Apps entry"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the $width packages failed" >&2
  exit 1
fi
echo "All checks of the $width packages passed"
