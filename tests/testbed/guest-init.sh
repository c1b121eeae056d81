#!/bin/sh
# The test bed guest's init (busybox sh, process 1 of the initramfs).
#
# Loads the modules the tests need, mounts the host's root read-only over 9p
# with writable /tmp, /run and /dev beneath it, brings up loopback (the guest
# has no other network), and runs the one job the host left in its job share:
# /run/testbed/job.sh, as root, inside the host's root. The job's output goes
# to /run/testbed/output and its exit status to /run/testbed/status, both on
# the host, in the share. Then the guest stops; QEMU runs with -no-reboot, so
# the reboot ends it. Any failure here leaves no status file: the host reports
# that the guest did not run the job, and shows this console.
PATH=/bin
export PATH
/bin/busybox --install -s /bin

say() {
    echo "testbed-init: $*"
}

stop() {
    sync
    reboot -f
    sleep 60 # reboot -f does not return; never let process 1 exit
}

die() {
    say "FAILED: $*"
    stop
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r module; do
    insmod "/modules/$module" || die "insmod $module"
done </modules/order

# The kernel's console (hvc0) exists once virtio_console is in.
[ -c /dev/hvc0 ] && exec </dev/null >/dev/hvc0 2>&1
say "modules loaded at $(cut -d' ' -f1 /proc/uptime) s"

# The read-only host root. Its files do not change while a job runs, so the
# guest may keep what it read (cache=loose), which makes loading programs fast.
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=512000,cache=loose hostroot /newroot ||
    die "mount the host root"
mount -t proc proc /newroot/proc || die "mount /proc"
mount -t sysfs sysfs /newroot/sys || die "mount /sys"
mount -t devtmpfs devtmpfs /newroot/dev || die "mount /dev"
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /newroot/dev/pts || die "mount /dev/pts"
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm || die "mount /dev/shm"
# The host's /tmp stays reachable beneath the guest's own, for the folders
# the host lends (a build tree there).
mount -o bind /newroot/tmp /hosttmp || die "keep the host's /tmp"
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp || die "mount /tmp"
mount -t tmpfs -o mode=755 tmpfs /newroot/run || die "mount /run"
mkdir -p /newroot/run/testbed
# The job share is written by the guest and read by the host: no caching.
mount -t 9p -o rw,trans=virtio,version=9p2000.L,msize=512000,cache=none job /newroot/run/testbed ||
    die "mount the job share"

while read -r folder; do
    [ -n "$folder" ] || continue
    mkdir -p "/newroot$folder" &&
        mount -o bind "/hosttmp${folder#/tmp}" "/newroot$folder" || die "lend $folder"
done </newroot/run/testbed/lent

hostname testbed
ip link set lo up || die "bring up loopback"

say "running the job at $(cut -d' ' -f1 /proc/uptime) s"
chroot /newroot /bin/sh /run/testbed/job.sh </dev/null >/newroot/run/testbed/output 2>&1
status=$?
say "job ended with status $status at $(cut -d' ' -f1 /proc/uptime) s"
# Written last, through a temporary name, so the host never reads half of it.
echo "$status" >/newroot/run/testbed/status.partial &&
    mv /newroot/run/testbed/status.partial /newroot/run/testbed/status ||
    die "write the status"
stop
