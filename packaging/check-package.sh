#!/usr/bin/env bash
# Builds the .deb from a configured and built tree and checks what a user gets
# from it: the right files and no others, dependencies found from the
# binaries, a desktop entry that desktops accept and that names what the
# package holds, a udev rule that udev will not silently skip, manual pages
# that man renders, AppStream data that validates, and what lintian, Debian's
# package checker, says: any error or warning fails, unless the package's
# override file overrides it with a reason. Last it builds the programs and
# the package again from a copy of the same sources in another folder and
# fails unless the two .deb files are the same, byte for byte.
#
#   packaging/check-package.sh <build dir>
#   UMT_JOBS   parallel jobs of the second build, default the number of cores
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
out="$build/packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "check-package: $*" >&2
    failures=$((failures + 1))
}

# Every time in the package is the commit's, in both builds (cpack honours
# SOURCE_DATE_EPOCH; the copy of the sources below is no git checkout).
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi

# Packs the .deb of a built tree into <tree>/packages and prints its path.
pack() {
    local tree=$1 debs
    rm -f "$tree/packages"/*.deb
    if ! (cd "$tree" && cpack -G DEB -B "$tree/packages") >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log" >&2
        echo "check-package: cpack failed in $tree" >&2
        return 1
    fi
    debs=("$tree/packages"/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "check-package: expected one .deb in $tree/packages, found: ${debs[*]}" >&2
        return 1
    fi
    echo "${debs[0]}"
}
deb=$(pack "$build")
echo "check-package: $deb"

programs=(usb-module-tester usb-module-tester-demo)
desktop_entry=usr/share/applications/usb-module-tester.desktop
icon=usr/share/icons/hicolor/scalable/apps/usb-module-tester.svg
udev_rule=usr/lib/udev/rules.d/60-usb-module-tester.rules
manual_pages=("${programs[@]/#/usr/share/man/man1/}")
manual_pages=("${manual_pages[@]/%/.1.gz}")
docs=usr/share/doc/usb-module-tester
metainfo=$(find "$build/packaging" -maxdepth 1 -name '*.metainfo.xml' -printf 'usr/share/metainfo/%f\n')
[ -n "$metainfo" ] || fail "the build has no AppStream metainfo file"
overrides=usr/share/lintian/overrides/usb-module-tester

# -- Contents: exactly these files, programs executable, all owned by root.
dpkg-deb --contents "$deb" >"$work/contents"
expected=("${programs[@]/#/usr/bin/}" "$desktop_entry" "$icon" "$udev_rule"
    "${manual_pages[@]}" "$docs/copyright" "$docs/changelog.gz" $metainfo)
[ ! -f "$source_dir/packaging/debian/lintian-overrides" ] || expected+=("$overrides")
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/actual"
while read -r missing; do fail "missing from the package: /$missing"; done \
    < <(comm -23 "$work/expected" "$work/actual")
while read -r extra; do fail "not meant to be in the package: /$extra"; done \
    < <(comm -13 "$work/expected" "$work/actual")
not_root=$(awk '$2 != "root/root" { print $6 }' "$work/contents")
[ -z "$not_root" ] || fail "not owned by root/root: $not_root"
for program in "${programs[@]}"; do
    mode=$(awk -v p="./usr/bin/$program" '$6 == p { print $1 }' "$work/contents")
    [ -z "$mode" ] || [ "$mode" = "-rwxr-xr-x" ] || fail "/usr/bin/$program has mode $mode"
done

# -- Dependencies: found by dpkg-shlibdeps, so at least the Qt Widgets library,
# and Qt's SQLite driver (a plugin, which shlibdeps cannot see).
depends=$(dpkg-deb --field "$deb" Depends)
case "$depends" in
*libqt6widgets6*) ;;
*) fail "Depends does not name the Qt Widgets library (shlibdeps not run?): '$depends'" ;;
esac
case "$depends" in
*libqt6sql6-sqlite*) ;;
*) fail "Depends does not name Qt's SQLite driver: '$depends'" ;;
esac
[ "$(dpkg-deb --field "$deb" Recommends)" = libqt6sql6-psql ] ||
  fail "Recommends is not Qt's PostgreSQL driver: '$(dpkg-deb --field "$deb" Recommends)'"

dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --control "$deb" "$work/control"

# -- Programs: nothing points the loader back into the build tree.
for program in "${programs[@]}"; do
    binary="$work/root/usr/bin/$program"
    [ -f "$binary" ] || continue
    if readelf --dynamic "$binary" | grep -Eq '\((RPATH|RUNPATH)\)'; then
        fail "/usr/bin/$program carries a run path: $(readelf --dynamic "$binary" | grep -E 'RPATH|RUNPATH')"
    fi
done

# -- Maintainer script: dpkg runs it only if it is executable and parses.
postinst="$work/control/postinst"
if [ -f "$postinst" ]; then
    [ -x "$postinst" ] || fail "postinst is not executable"
    sh -n "$postinst" || fail "postinst does not parse"
fi

# -- Desktop entry: valid, and its programs and icon are the package's own.
entry="$work/root/$desktop_entry"
if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
    while read -r exec_program; do
        [ -f "$work/root/usr/bin/$exec_program" ] ||
            fail "desktop entry starts '$exec_program', which the package lacks"
    done < <(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    icon_name=$(sed -n 's/^Icon=//p' "$entry")
    [ "$icon_name" = "$(basename "$icon" .svg)" ] ||
        fail "desktop entry names icon '$icon_name', the package has $(basename "$icon")"
fi

# -- Icon: well-formed SVG.
if [ -f "$work/root/$icon" ]; then
    python3 - "$work/root/$icon" <<'EOF' || fail "the icon is not a well-formed SVG"
import sys
import xml.etree.ElementTree as ElementTree
try:
    root = ElementTree.parse(sys.argv[1]).getroot()
except ElementTree.ParseError as error:
    sys.exit(f"check-package: {error}")
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else "check-package: root is not <svg>")
EOF
fi

# -- udev rule. No udevadm verify before systemd 254, so check by hand what
# makes udev skip a rule or makes the rule unsafe.
rule="$work/root/$udev_rule"
if [ -f "$rule" ]; then
    # uaccess becomes an ACL in 73-seat-late.rules: the tag must be set before.
    number=$(basename "$rule" | sed -n 's/^\([0-9][0-9]\)-.*/\1/p')
    [ -n "$number" ] && [ "$number" -lt 73 ] ||
        fail "$(basename "$rule") does not sort before 73-seat-late.rules"

    mapfile -t lines < <(grep -vE '^[[:space:]]*(#|$)' "$rule" || true)
    key='[A-Z_]+(\{[^}]+\})?'
    pair="$key[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*\"[^\"]*\""
    whole_line="^$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*$"
    # Keys that can only be matched: a single = makes udev drop the whole line.
    assigned_match="(^|,)[[:space:]]*(ACTION|SUBSYSTEMS?|DRIVERS?|KERNELS?|ATTRS|TAGS|TEST|DEVPATH)(\{[^}]*\})?[[:space:]]*(=|\+=|:=)\""
    goto='GOTO="([^"]*)"'
    # Pieces of a line, each checked on its own so their order does not matter.
    subsystem_is() { [[ $1 =~ (^|,)[[:space:]]*SUBSYSTEM==\"$2\" ]]; }
    the_module() { # vendor 0403 and the module's product string, on the same device
        [[ $1 =~ (^|,)[[:space:]]*$2\{idVendor\}==\"0403\" ]] &&
            [[ $1 =~ (^|,)[[:space:]]*$2\{product\}==\"uniwersalny\ modul\ usb\" ]]
    }
    has() { [[ $1 == *"$2"* ]]; }
    port_latency='(^|,)[[:space:]]*ATTR\{latency_timer\}="1"([[:space:]]*,|[[:space:]]*$)'
    labels=" "
    for line in "${lines[@]}"; do
        [[ $line =~ LABEL=\"([^\"]*)\" ]] && labels+="${BASH_REMATCH[1]} "
    done
    tagged=0 usb_device=0 latency=0
    for line in "${lines[@]}"; do
        [[ $line =~ $whole_line ]] || fail "udev rule line does not parse: $line"
        [[ $line =~ $assigned_match ]] && fail "udev rule assigns to a key that can only be matched: $line"
        if [[ $line =~ $goto ]] && [[ $labels != *" ${BASH_REMATCH[1]} "* ]]; then
            fail "udev rule jumps to a missing label ${BASH_REMATCH[1]}"
        fi
        [[ $line =~ MODE[[:space:]]*[:+]?= ]] && fail "udev rule sets a MODE: access goes through uaccess only"
        # Only this module: a line that names the chip maker must name the module too.
        if [[ $line == *'{idVendor}'* ]] && ! the_module "$line" ATTRS && ! the_module "$line" ATTR; then
            fail "udev rule reaches every device of the chip maker, not just the module: $line"
        fi
        if subsystem_is "$line" tty && the_module "$line" ATTRS && has "$line" 'TAG+="uaccess"' &&
            has "$line" 'ENV{ID_MM_DEVICE_IGNORE}="1"'; then
            tagged=1
        fi
        if subsystem_is "$line" usb && has "$line" 'ENV{DEVTYPE}=="usb_device"' &&
            the_module "$line" ATTR && has "$line" 'TAG+="uaccess"'; then
            usb_device=1
        fi
        if subsystem_is "$line" usb-serial && the_module "$line" ATTRS && [[ $line =~ $port_latency ]]; then
            latency=1
        fi
    done
    [ "$tagged" -eq 1 ] ||
        fail "udev rule does not give the module's tty ports uaccess and ID_MM_DEVICE_IGNORE"
    [ "$usb_device" -eq 1 ] || fail "udev rule does not give the module's USB device uaccess"
    [ "$latency" -eq 1 ] || fail "udev rule does not set the module's latency timer to 1 ms"
fi

# -- Manual pages: man renders each without a warning, under the program's name.
for page in "${manual_pages[@]}"; do
    [ -f "$work/root/$page" ] || continue
    program=$(basename "$page" .1.gz)
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$work/root/$page" \
        >"$work/page.txt" 2>"$work/page.err" || [ -s "$work/page.err" ]; then
        fail "man -l does not render /$page cleanly: $(cat "$work/page.err")"
    fi
    grep -Eq "^ *$program +- " "$work/page.txt" || fail "/$page has no NAME line for $program"
    grep -q -- "--test" "$work/page.txt" || fail "/$page does not describe the options"
done

# -- Changelog: its top entry is this version.
if [ -f "$work/root/$docs/changelog.gz" ]; then
    zcat "$work/root/$docs/changelog.gz" >"$work/changelog"
    changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
    package_version=$(dpkg-deb --field "$deb" Version)
    [ "$changelog_version" = "$package_version" ] ||
        fail "the changelog's top entry is $changelog_version, the package is $package_version"
fi

# -- AppStream: the metainfo validates, with the desktop entry it launches.
if [ -n "$metainfo" ] && [ -f "$work/root/$metainfo" ]; then
    appstreamcli validate-tree --no-net "$work/root" >"$work/appstream.log" 2>&1 ||
        fail "appstreamcli rejects the AppStream data: $(cat "$work/appstream.log")"
    grep -q "<launchable type=\"desktop-id\">$(basename "$desktop_entry")</launchable>" "$work/root/$metainfo" ||
        fail "the AppStream data does not launch $(basename "$desktop_entry")"
fi

# -- lintian: no error, no warning. An override needs a reason: a comment
# line right above it.
if [ -f "$work/root/$overrides" ]; then
    awk '/^[[:space:]]*#/ { reason = 1; next }
         /^[[:space:]]*$/ { reason = 0; next }
         { if (!reason) print; reason = 0 }' "$work/root/$overrides" >"$work/unexplained"
    while read -r override; do fail "lintian override without a reason above it: $override"; done \
        <"$work/unexplained"
fi
if ! lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian: $(cat "$work/lintian.log")"
fi

if [ "$failures" -ne 0 ]; then
    echo "check-package: $failures problem(s) with $deb" >&2
    exit 1
fi
echo "check-package: contents, dependencies, desktop entry, icon, udev rule, manual pages," \
    "changelog, AppStream data and lintian are fine"

# -- Reproducible: the same sources, copied to another folder and built
# again (later, with only the programs), give the same .deb, byte for byte.
# The copy is what git would commit now: tracked files as they are in the
# work tree, and new ones that are not ignored.
started=$(date +%s)
again=$work/again
mkdir -p "$again/source"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -C "$again/source" -xf -
else
    tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$again/source" -xf -
fi
# The settings of the first build that shape what is packed.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
settings=(-G "$(cached CMAKE_GENERATOR)" -DUMT_BUILD_TESTS=OFF -DUMT_BUILD_BENCH=OFF)
for name in CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS UMT_WERROR UMT_SANITIZE \
    UMT_PACKAGE_MAINTAINER UMT_PROJECT_URL UMT_SCREENSHOT_URL UMT_UDEV_RULES_DIR; do
    grep -q "^$name:" "$build/CMakeCache.txt" && settings+=("-D$name=$(cached "$name")")
done
if ! { cmake -S "$again/source" -B "$again/build" "${settings[@]}" &&
    cmake --build "$again/build" -j "${UMT_JOBS:-$(nproc)}"; } >"$work/again.log" 2>&1; then
    tail -n 40 "$work/again.log" >&2
    echo "check-package: the second build failed" >&2
    exit 1
fi
second=$(pack "$again/build")
if cmp -s "$deb" "$second"; then
    echo "check-package: built again in another folder ($(($(date +%s) - started)) s): the same .deb," \
        "sha256 $(sha256sum "$deb" | cut -c1-16)..."
    exit 0
fi
# What differs, to start from (diffoscope, where installed, tells more).
echo "check-package: the second build gives another .deb: not reproducible" >&2
for which in first second; do
    mkdir -p "$work/$which"
    [ "$which" = first ] && file=$deb || file=$second
    dpkg-deb --raw-extract "$file" "$work/$which"
done
diff -r "$work/first" "$work/second" >&2 || true
command -v diffoscope >/dev/null && echo "check-package: diffoscope $deb $second" >&2
exit 1
