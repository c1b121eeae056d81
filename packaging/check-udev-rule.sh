#!/usr/bin/env bash
# Runs the udev rule through real udev against fake devices (umockdev): the
# module, another of the chip maker's adapters and another maker's adapter
# with the module's product string. Only the module may get uaccess,
# ID_MM_DEVICE_IGNORE and the latency timer of 1 ms.
#
#   packaging/check-udev-rule.sh [rule]     default: packaging/60-usb-module-tester.rules
#
# Needs udevadm (Debian's udev) and umockdev-run. udevadm test reads rules
# from the system's own places only, so the rule is put into /run/udev/rules.d
# for the run and taken out again; run as root. Not part of ./test.sh, which
# checks the rule without udev (check-package.sh): a machine without udev
# can run this by installing udev for it and purging it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

rule=$(realpath "${1:-packaging/60-usb-module-tester.rules}")
for tool in udevadm umockdev-run; do
    command -v "$tool" >/dev/null || { echo "check-udev-rule: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
installed=/run/udev/rules.d/$(basename "$rule")
[ ! -e "$installed" ] || { echo "check-udev-rule: $installed exists already" >&2; exit 1; }
made_dirs=()
for dir in /run/udev /run/udev/rules.d; do
    [ -d "$dir" ] || { mkdir "$dir"; made_dirs=("$dir" "${made_dirs[@]}"); }
done
cleanup() {
    rm -f "$installed"
    for dir in "${made_dirs[@]}"; do rmdir "$dir" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
cp "$rule" "$installed"

# One adapter: USB device, interface, usb-serial port (ftdi_sio, latency timer
# at the chip's default 16 ms) and its tty.
adapter() { # port tty vendor product
    local usb="/devices/pci0000:00/0000:00:14.0/usb1/1-$1" intf="/devices/pci0000:00/0000:00:14.0/usb1/1-$1/1-$1:1.0"
    cat <<RECORD
P: $intf/$2/tty/$2
N: $2
E: SUBSYSTEM=tty
E: DEVNAME=/dev/$2
E: MAJOR=188
E: MINOR=$1

P: $intf/$2
E: SUBSYSTEM=usb-serial
E: DRIVER=ftdi_sio
L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio
A: latency_timer=16

P: $intf
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
A: bInterfaceNumber=00

P: $usb
N: bus/usb/001/00$(($1 + 1))
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DEVNAME=/dev/bus/usb/001/00$(($1 + 1))
E: MAJOR=189
E: MINOR=$1
A: idVendor=$3
A: idProduct=6001
A: busnum=1
A: devnum=$(($1 + 1))
A: product=$4

RECORD
}
{
    adapter 1 ttyUSB0 0403 "uniwersalny modul usb"
    adapter 2 ttyUSB1 0403 "FT232R USB UART"
    adapter 3 ttyUSB2 067b "uniwersalny modul usb"
} >"$work/devices.umockdev"

# Inside the mock: what udev makes of each device, one line each.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
for port in 1 2 3; do
    tty=ttyUSB$((port - 1))
    usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-$port
    for device in "$usb/1-$port:1.0/$tty/tty/$tty" "$usb" "$usb/1-$port:1.0/$tty"; do
        out=$(udevadm test --action=add "$device" 2>&1)
        what=""
        grep -q '^TAGS=.*:uaccess:' <<<"$out" && what+=" uaccess"
        grep -q '^ID_MM_DEVICE_IGNORE=1$' <<<"$out" && what+=" mm-ignore"
        grep -q "latency_timer' writing '1'" <<<"$out" && what+=" latency-1"
        echo "$tty ${device#"$usb"}:$what"
    done
done
INSIDE
chmod +x "$work/inside.sh"
umockdev-run -d "$work/devices.umockdev" -- "$work/inside.sh" >"$work/actual"

cat >"$work/expected" <<'EXPECTED'
ttyUSB0 /1-1:1.0/ttyUSB0/tty/ttyUSB0: uaccess mm-ignore
ttyUSB0 : uaccess mm-ignore
ttyUSB0 /1-1:1.0/ttyUSB0: latency-1
ttyUSB1 /1-2:1.0/ttyUSB1/tty/ttyUSB1:
ttyUSB1 :
ttyUSB1 /1-2:1.0/ttyUSB1:
ttyUSB2 /1-3:1.0/ttyUSB2/tty/ttyUSB2:
ttyUSB2 :
ttyUSB2 /1-3:1.0/ttyUSB2:
EXPECTED
if ! diff -u "$work/expected" "$work/actual"; then
    echo "check-udev-rule: udev $(udevadm --version) does not treat the devices as expected (above)" >&2
    exit 1
fi
echo "check-udev-rule: under udev $(udevadm --version), only the module gets uaccess, ID_MM_DEVICE_IGNORE and latency 1"
