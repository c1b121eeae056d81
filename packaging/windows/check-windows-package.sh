#!/usr/bin/env bash
# Checks the Windows packages of one cross build (scripts/windows.sh runs it):
#   - both programs (and the stand-in library of the tests) import nothing
#     but Windows' own DLLs: no MinGW runtime, no Qt DLLs;
#   - both carry the icon and their version information;
#   - the portable .zip holds exactly the programs, the icon and the README;
#   - the installer installs silently under Wine: the files, three Start-menu
#     entries, the entry under Apps; its uninstaller removes all of it.
# usage: check-windows-package.sh BUILD_DIR x86_64|i686
#   with WINEPREFIX set to a Wine prefix of that width to install into
set -euo pipefail
build=$1
case ${2:-} in
  # The registry view of the installer's width (reg itself runs 32-bit).
  x86_64) width=win64 triple=x86_64-w64-mingw32 view=(/reg:64) ;;
  i686) width=win32 triple=i686-w64-mingw32 view=() ;;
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
# Windows' own DLLs, which every Windows has; nothing else may be needed.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|uuid|comdlg32|winspool|imm32|winmm|ws2_32|version|netapi32|userenv|mpr|uxtheme|dwmapi|shlwapi|wtsapi32|shcore|d3d9|d3d11|dxgi|setupapi|authz|msvcrt|api-ms-win-[a-z0-9-]+|bcrypt|crypt32|comctl32|synchronization)\.dll$'
for file in "$build/src/usb-module-tester.exe" "$build/src/usb-module-tester-demo.exe" \
            "$build/tests/libfake_ftd2xx.dll"; do
  name=$(basename "$file")
  imports=$("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  foreign=$(grep -Ev "$system_dlls" <<<"$imports" || true)
  if [ -n "$foreign" ]; then
    fail "$name needs DLLs that Windows does not have: $(tr '\n' ' ' <<<"$foreign")"
  else
    pass "$name imports only Windows' DLLs ($(wc -l <<<"$imports") of them)"
  fi
done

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
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
expected=$(printf '%s\n' "$base/README.md" "$base/usb-module-tester-demo.exe" \
  "$base/usb-module-tester.exe" "$base/usb-module-tester.ico")
if [ "$listing" = "$expected" ]; then
  pass "$base.zip holds the programs, the icon and the README"
else
  fail "$base.zip holds: $(tr '\n' ' ' <<<"$listing")"
fi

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
for file in usb-module-tester.exe usb-module-tester-demo.exe usb-module-tester.ico README.md uninstall.exe; do
  [ -f "$folder/$file" ] || fail "the installer did not install $file"
done
cmp -s "$folder/usb-module-tester.exe" "$build/stage/$base/usb-module-tester.exe" ||
  fail "the installed program is not the one built"
for link in "USB Module Tester.lnk" "USB Module Tester (simulated module).lnk" \
            "Uninstall USB Module Tester.lnk"; do
  [ -f "$menu/$link" ] || fail "no Start-menu entry '$link'"
done
wine reg query "$key" /v DisplayVersion "${view[@]}" 2>/dev/null | grep -q "REG_SZ *$version" ||
  fail "no entry under Apps with version $version"
[ $failures -eq "$before" ] &&
  pass "$base-setup.exe installs both programs, the Start-menu entries and the Apps entry"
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
