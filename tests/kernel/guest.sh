#!/bin/bash
# Runs inside the test guest, chrooted into this machine's root: loads the
# USB host and gadget modules from the unpacked kernel, runs the kernel cases
# and leaves their results in the results folder.
results=$1
. "$results/settings"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp
# udevd and udevadm refuse to act in a chroot unless told it is meant.
export SYSTEMD_IGNORE_CHROOT=1

load() { modprobe -d "$tree" -S "$version" "$@" || echo "guest: modprobe $* failed"; }
load usbhid
load hid_generic
# Eight USB ports for the cases; the benchmark binds sixteen recorders at once.
ports=8
[ "${benchmark:-0}" = 1 ] && ports=16
load dummy_hcd num=$ports
load libcomposite
load usb_f_hid
load usb_f_fs
mount -t configfs none /sys/kernel/config

if [ -n "$explore" ]; then
  bash "$explore" >"$results/explore.log" 2>&1
  echo "explored: see explore.log" >"$results/summary"
  : >"$results/cases.log"
  exit 0
fi

export VEXA_KERNEL_RESULTS=$results
# kernel-test.sh --benchmark: the hot-plug benchmark instead of the cases.
if [ "${benchmark:-0}" = 1 ]; then
  "$root/build/native/tests/kernel/vexa_kernel_benchmark" >"$results/benchmark.log" 2>&1
  echo "guest: the benchmark ended with $?"
  echo "benchmark: see benchmark.log" >"$results/summary"
  : >"$results/cases.log"
  exit 0
fi
cases=$root/build/native/tests/kernel/vexa_kernel_test
# HostReplay runs on the host, after the guest.
case "$filter" in *-*) guestFilter="$filter:HostReplay.*" ;; *) guestFilter="$filter-HostReplay.*" ;; esac
"$cases" --gtest_filter="$guestFilter" --gtest_color=no >"$results/cases.log" 2>&1
status=$?
echo "guest: the cases ended with $status"

. "$root/tests/kernel/summarise.sh"
summarise_gtest "$results/cases.log" "$status" >"$results/summary"

# The Windows programs under Wine, after the cases (a subset, or every 32-bit
# test program with kernel-test.sh --with-wine32), and the case through Wine's
# own HID stack; their counts go to wine-summary, which kernel-test.sh adds in.
bash "$root/tests/kernel/wine-guest.sh" "$results"
