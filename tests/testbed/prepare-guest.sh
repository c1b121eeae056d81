#!/usr/bin/env bash
# Makes the test bed's guest ready to boot and prints where it is, as shell
# assignments (kernel=..., initramfs=...). Changes nothing on the host but its
# own cache folder: Debian's stock kernel is fetched with `apt-get download`
# and unpacked there with `dpkg-deb -x`, never installed, and kept for the next
# run. The initramfs (busybox-static, the guest's init and the modules it
# loads) is built next to it, again only when its inputs changed.
#
#   tests/testbed/prepare-guest.sh
#
# UMT_TESTBED_CACHE  cache folder (default /var/cache/usb-module-tester/testbed,
#                    or ~/.cache/usb-module-tester/testbed when that is not
#                    writable)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "test bed: $*" >&2
    exit 1
}

# The metapackage names the kernel image of the release; the image package is
# what holds the kernel and its modules.
metapackage=linux-image-amd64

# Modules the guest loads, in this order (each one's own dependencies first,
# which the list below resolves): the 9p root and the console come over
# virtio-pci; USB/IP's virtual host controller; the kernel's USB-serial
# drivers for the chip maker's adapters and for the usual other makers'.
modules=(
    virtio_pci virtio_console 9pnet_virtio 9p
    vhci-hcd
    usbserial ftdi_sio pl2303 ch341 cp210x
)

pick_cache() {
    if [ -n "${UMT_TESTBED_CACHE:-}" ]; then
        mkdir -p "$UMT_TESTBED_CACHE" || fail "cannot create the cache folder $UMT_TESTBED_CACHE"
        printf '%s\n' "$UMT_TESTBED_CACHE"
        return
    fi
    local system=/var/cache/usb-module-tester/testbed
    if mkdir -p "$system" 2>/dev/null && [ -w "$system" ]; then
        printf '%s\n' "$system"
        return
    fi
    local own="${XDG_CACHE_HOME:-$HOME/.cache}/usb-module-tester/testbed"
    mkdir -p "$own" || fail "cannot create the cache folder $own"
    printf '%s\n' "$own"
}

# Name and version of the kernel image the metapackage depends on, e.g.
# "linux-image-6.1.0-59-amd64 6.1.195-1"; empty when apt knows none.
candidate_image() {
    # sed reads all its input: a reader that leaves early fails the pipe.
    local image version
    image=$(apt-cache depends "$metapackage" 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[^ <>]*\)$/\1/p')
    image=${image%%$'\n'*}
    [ -n "$image" ] || return 0
    version=$(apt-cache policy "$image" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    version=${version%%$'\n'*}
    [ -n "$version" ] && [ "$version" != "(none)" ] || return 0
    printf '%s %s\n' "$image" "$version"
}

# Downloads and unpacks one image package into $1 (a fresh folder).
fetch_image() {
    local target=$1 image=$2 version=$3 download
    download=$(mktemp -d "$cache/.download.XXXXXX")
    # apt's download sandbox user cannot write a root-owned temporary folder.
    if ! (cd "$download" && apt-get -q -o APT::Sandbox::User=root download "$image=$version" >&2); then
        rm -rf "$download"
        return 1
    fi
    dpkg-deb -x "$download"/*.deb "$target" || { rm -rf "$download"; return 1; }
    rm -rf "$download"
}

cache=$(pick_cache)
exec 9>"$cache/.lock"
flock 9 # parallel test runs wait here for the first one's download

newest_cached() {
    local dir
    dir=$(ls -d "$cache"/linux-image-*_* 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$dir" ] && [ -f "$dir/.complete" ] && printf '%s\n' "$dir"
    return 0
}

# apt is asked for the current image at most once a day: asking costs seconds,
# and every test in the guest starts here.
kernel_dir=$(newest_cached)
if [ -z "$kernel_dir" ] || [ -z "$(find "$cache/.checked" -mmin -1440 2>/dev/null)" ]; then
    read -r image version < <(candidate_image; echo) || true
    if [ -z "${image:-}" ]; then
        # apt may never have read its package lists on this machine.
        apt-get -q update >&2 || true
        read -r image version < <(candidate_image; echo) || true
    fi
    if [ -n "${image:-}" ]; then
        wanted="$cache/${image}_${version}"
        if [ ! -f "$wanted/.complete" ]; then
            echo "test bed: fetching $image $version into $wanted" >&2
            rm -rf "$wanted" "$wanted.partial"
            mkdir -p "$wanted.partial"
            if fetch_image "$wanted.partial" "$image" "$version"; then
                kernel_version=$(ls "$wanted.partial/lib/modules")
                busybox depmod -b "$wanted.partial" "$kernel_version" ||
                    fail "depmod failed on $image $version"
                touch "$wanted.partial/.complete"
                mv "$wanted.partial" "$wanted"
            else
                rm -rf "$wanted.partial"
                echo "test bed: could not download $image $version" >&2
            fi
        fi
        if [ -f "$wanted/.complete" ]; then
            kernel_dir=$wanted
            touch "$cache/.checked"
        fi
    fi
fi
# Offline, or apt has no candidate: an image fetched earlier still serves.
[ -n "$kernel_dir" ] ||
    fail "no kernel image: '$metapackage' could not be downloaded and $cache holds none"

kernel_version=$(ls "$kernel_dir/lib/modules")
kernel=$(ls "$kernel_dir"/boot/vmlinuz-*)
modules_root="$kernel_dir/lib/modules/$kernel_version"
[ -f "$kernel" ] || fail "$kernel_dir holds no kernel"

busybox=/bin/busybox
# (Not `| grep -q`: under pipefail, a grep that leaves early fails the pipe.)
[ -x "$busybox" ] && [[ $'\n'$("$busybox" --list)$'\n' == *$'\nswitch_root\n'* ]] ||
    fail "busybox-static is missing (scripts/install-deps.sh installs it)"

# Each module and everything it needs, dependencies first, each once.
declare -A seen=()
ordered=()
add_module() {
    local name=${1//-/_} line path dep
    line=$(grep -m 1 -E "/${name//_/[-_]}\.ko(\.[a-z]+)?:" "$modules_root/modules.dep")
    [ -n "$line" ] || fail "$image has no module $1"
    path=${line%%:*}
    [ -n "${seen[$path]:-}" ] && return 0
    seen[$path]=1
    for dep in ${line#*:}; do
        dep=$(basename "$dep")
        add_module "${dep%%.ko*}"
    done
    ordered+=("$path")
}
for module in "${modules[@]}"; do
    add_module "$module"
done

# Rebuilt only when the init, busybox or the module list changed.
stamp=$( { cat "$here/guest-init.sh"; sha256sum "$busybox"; printf '%s\n' "${ordered[@]}"; } |
    sha256sum | cut -c1-16)
initramfs="$kernel_dir/initramfs-$stamp.cpio"
if [ ! -f "$initramfs" ]; then
    staging=$(mktemp -d "$cache/.initramfs.XXXXXX")
    mkdir -p "$staging"/{bin,dev,proc,sys,newroot,hosttmp,modules}
    cp "$busybox" "$staging/bin/busybox"
    ln -s busybox "$staging/bin/sh"
    cp "$here/guest-init.sh" "$staging/init"
    chmod 755 "$staging/init"
    : >"$staging/modules/order"
    for path in "${ordered[@]}"; do
        cp "$modules_root/$path" "$staging/modules/"
        basename "$path" >>"$staging/modules/order"
    done
    (cd "$staging" && find . | busybox cpio -o -H newc 2>/dev/null) >"$initramfs.partial"
    rm -rf "$staging"
    mv "$initramfs.partial" "$initramfs"
fi
# Another clone may be booting its own version right now: only those no run
# has used for a day go.
touch "$initramfs"
find "$kernel_dir" -maxdepth 1 -name 'initramfs-*.cpio' -mmin +1440 -delete

printf 'kernel=%q\ninitramfs=%q\nkernel_version=%q\n' "$kernel" "$initramfs" "$kernel_version"
