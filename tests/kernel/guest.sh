#!/bin/bash
# Runs inside the test guest, chrooted into this machine's root: loads the
# USB host and gadget modules from the unpacked kernel, runs the kernel cases
# and leaves their results in the results folder.
results=$1
. "$results/settings"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp

load() { modprobe -d "$tree" -S "$version" "$@" || echo "guest: modprobe $* failed"; }
load usbhid
load hid_generic
load dummy_hcd num=8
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

cases=$root/build/native/tests/kernel/vexa_kernel_test
"$cases" --gtest_filter="$filter" --gtest_color=no >"$results/cases.log" 2>&1
echo "guest: the cases ended with $?"

passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$results/cases.log")
failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$results/cases.log")
if [ -z "$passed" ]; then
  echo "0 passed, 1 failed (the cases did not finish)" >"$results/summary"
else
  echo "${passed} passed, ${failed:-0} failed" >"$results/summary"
fi
