#!/usr/bin/env bash
# The kernel test run: boots Debian's own kernel under QEMU, makes USB
# recorders there with the kernel's gadget framework (dummy_hcd, configfs,
# FunctionFS) and runs vexa-update against the hidraw nodes the kernel makes
# for them. The guest sees this machine's root read-only over 9p, so it runs
# the programs of build/native as they are.
#
#   bash scripts/kernel-test.sh [--filter GTEST_FILTER] [--with-wine32] [--explore SCRIPT] [--run NAME]
#   bash scripts/kernel-test.sh --benchmark
#
# --benchmark runs the hot-plug benchmark (tests/kernel/HotPlugBenchmark.cpp)
# in the guest instead of the cases and prints its figures (docs/benchmark.md).
# --explore runs SCRIPT (bash, as root, with the modules loaded) in the guest
# instead of the cases, its output in the results folder's explore.log.
# --run NAME keeps this run's initramfs, console log and results apart in
# build/kernel/NAME (default: build/kernel/run), so that two runs can go at once.
#
# After the cases, the guest runs 32-bit Windows test programs under 32-bit
# Wine (tests/kernel/wine-guest.sh: the programs whose code differs with the
# width; --with-wine32: every one) and vexa-update.exe through Wine's own HID
# stack.
#
# Needs build/native and build/win64 built, and in build/win32 the target
# vexa_wine32_guest_tests (scripts/test-all.sh builds them first;
# --with-wine32 needs the whole of build/win32). Prints the
# cases' results and ends with "N passed, M failed"; exits non-zero when a case
# failed or the guest did not report.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tests/kernel/summarise.sh

filter='*'
wine32=0
explore=
benchmark=0
run=run
while [ $# -gt 0 ]; do
  case "$1" in
    --filter) filter=$2; shift 2 ;;
    --with-wine32) wine32=1; shift ;;
    --explore) explore=$(realpath "$2"); shift 2 ;;
    --run) run=$2; shift 2 ;;
    --benchmark) benchmark=1; shift ;;
    *) echo "kernel-test.sh: unknown option $1" >&2; exit 64 ;;
  esac
done

bash scripts/install-kernel-deps.sh || { echo "installing the kernel run's packages failed" >&2; exit 1; }

work=$root/build/kernel
runDir=$work/$run
results=$runDir/results
mkdir -p "$work" "$runDir"

# Debian's current kernel for this release, fetched once and kept.
version=$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: linux-image-\(.*\)$/\1/p' | head -n1)
if [ -z "$version" ]; then echo "kernel-test.sh: no linux-image-amd64 in the package lists" >&2; exit 1; fi
tree=$work/linux-$version
if [ ! -f "$tree/.unpacked" ]; then
  rm -rf "$tree" "$work"/linux-image-*.deb
  (cd "$work" && apt-get download "linux-image-$version" >/dev/null) || { echo "kernel-test.sh: download failed" >&2; exit 1; }
  dpkg-deb -x "$work"/linux-image-"$version"_*.deb "$tree" || exit 1
  depmod -b "$tree" "$version" || exit 1
  rm -f "$work"/linux-image-*.deb
  touch "$tree/.unpacked"
fi

# The initramfs: busybox and the modules that mount the host's root over 9p.
initramfs=$runDir/initramfs.cpio.gz
staging=$runDir/initramfs
rm -rf "$staging"
mkdir -p "$staging"/{bin,proc,sys,dev,host,modules}
cp /bin/busybox "$staging/bin/busybox"
cp tests/kernel/init.sh "$staging/init"
chmod 755 "$staging/init"
: >"$staging/modules.order"
for module in virtio_pci 9pnet_virtio 9p; do
  modprobe -d "$tree" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r file; do
  cp "$file" "$staging/modules/"
  basename "$file" >>"$staging/modules.order"
done
(cd "$staging" && find . -print0 | sort -z | cpio --null -o -H newc --quiet | gzip -n) >"$initramfs" || exit 1

rm -rf "$results"
mkdir -p "$results"
cat >"$results/settings" <<SETTINGS
tree=$tree
version=$version
root=$root
filter=$filter
wine32=$wine32
explore=$explore
benchmark=$benchmark
SETTINGS

echo "=== kernel $version under QEMU (log: build/kernel/$run/console.log)"
# The default run takes about 10 minutes, Wine's part included;
# --with-wine32 runs every 32-bit test program under Wine: an hour more.
qemu_timeout=1800; [ "$wine32" = 1 ] && qemu_timeout=5400
timeout "$qemu_timeout" qemu-system-x86_64 \
  -accel tcg,thread=multi -smp 2 -m 3072 \
  -nographic -nodefaults -serial stdio -no-reboot \
  -kernel "$tree/boot/vmlinuz-$version" -initrd "$initramfs" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 vexa.root=$root vexa.results=$results vexa.script=$root/tests/kernel/guest.sh" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$root,mount_tag=checkout,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" \
  </dev/null >"$runDir/console.log" 2>&1
qemu_status=$?
# The guest powers off when it is done: any other end (the timeout, a crash)
# cut some part short, whatever the parts that did finish reported.
if [ $qemu_status -ne 0 ]; then
  echo "kernel-test.sh: QEMU ended with $qemu_status" >&2
  echo "0 passed, 1 failed" >"$results/qemu-summary"
fi

if [ ! -f "$results/summary" ]; then
  echo "kernel-test.sh: the guest reported nothing; its console:" >&2
  tail -n 60 "$runDir/console.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
if [ "$benchmark" = 1 ]; then
  cat "$results/benchmark.log" 2>/dev/null
  grep -q "^benchmark done" "$results/benchmark.log" 2>/dev/null
  exit $?
fi
cat "$results/cases.log"
[ -f "$results/wine.log" ] && cat "$results/wine.log"  # tests/kernel/wine-guest.sh

# The Windows part runs after the cases in every run that runs cases.
if [ -z "$explore" ] && [ ! -f "$results/wine-summary" ]; then
  echo "kernel-test.sh: the guest's Windows part reported nothing" >&2
  echo "0 passed, 1 failed" >"$results/wine-summary"
fi

# What the guest left for this machine: its recording, replayed here. The
# whole run must leave one; a filtered run, only when it ran the recording case.
if [ -f "$results/recording.json" ]; then
  VEXA_KERNEL_RESULTS=$results build/native/tests/kernel/vexa_kernel_test --gtest_filter='HostReplay.*' \
    --gtest_color=no >"$results/host-cases.log" 2>&1
  status=$?
  cat "$results/host-cases.log"
  summarise_gtest "$results/host-cases.log" "$status" >"$results/host-summary"
elif [ -z "$explore" ] && [ "$filter" = '*' ]; then
  echo "kernel-test.sh: the guest left no recording to replay here" >&2
  echo "0 passed, 1 failed" >"$results/host-summary"
fi

# One line for the whole run: every part's "N passed, M failed" added up.
total_passed=0
total_failed=0
for part in "$results"/summary "$results"/*-summary; do
  [ -f "$part" ] || continue
  read -r p _ f _ <"$part"
  # A part that gives no counts (an --explore run) is no pass.
  [[ ${p:-} =~ ^[0-9]+$ && ${f:-} =~ ^[0-9]+$ ]] || { p=0; f=1; }
  total_passed=$((total_passed + p))
  total_failed=$((total_failed + f))
done
echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" -eq 0 ] && [ "$total_passed" -gt 0 ]
