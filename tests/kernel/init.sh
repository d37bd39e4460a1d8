#!/bin/busybox sh
# PID 1 of the test guest's initramfs. Mounts this machine's root read-only
# over 9p, the results folder read-write at its own path inside it, runs the
# guest script in a chroot and powers off. Parameters come from the kernel's
# command line: vexa.results=DIR vexa.script=FILE.
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in $(cat /modules.order); do
  insmod "/modules/$module" || echo "vexa-init: insmod $module failed"
done

results=$(sed -n 's/.*vexa\.results=\([^ ]*\).*/\1/p' /proc/cmdline)
script=$(sed -n 's/.*vexa\.script=\([^ ]*\).*/\1/p' /proc/cmdline)

mkdir -p /host
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose hostroot /host; then
  echo "vexa-init: the host's root could not be mounted"
  poweroff -f
fi
# The guest's own kernel mounts, over the read-only root's directories.
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/pts /host/dev/shm 2>/dev/null
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
mount -t tmpfs tmpfs /host/root
# The checkout itself, at its own path: one under /tmp would be hidden by the tmpfs above.
root=$(sed -n 's/.*vexa\.root=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p "/host$root" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose checkout "/host$root" \
  || echo "vexa-init: the checkout could not be mounted"
mkdir -p "/host$results" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,rw,msize=524288 results "/host$results" \
  || echo "vexa-init: the results folder could not be mounted"

echo "vexa-init: userland up after $(cut -d' ' -f1 /proc/uptime) s"
chroot /host /bin/bash "$script" "$results"
echo "vexa-init: guest script ended with $?"
sync
poweroff -f
