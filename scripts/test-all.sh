#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the native, sanitizer,
# 64-bit and 32-bit Windows builds, and runs every test. Exits non-zero when
# any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=2

bash scripts/install-deps.sh || { echo "installing dependencies failed" >&2; exit 1; }

configure_and_build() {
  local dir=$1; shift
  echo "=== build: $dir"
  cmake -S "$root" -B "build/$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >"build/$dir.configure.log" 2>&1 \
    || { cat "build/$dir.configure.log"; return 1; }
  cmake --build "build/$dir" -j "$jobs"
}

mkdir -p build
configure_and_build native || exit 1
configure_and_build asan -DVEXA_SANITIZE=ON || exit 1
configure_and_build tsan -DVEXA_SANITIZE_THREAD=ON || exit 1
configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" || exit 1
configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" || exit 1

failed=()

echo "=== tests: native"
ctest --test-dir build/native -j "$jobs" --output-on-failure || failed+=(native)

echo "=== tests: native under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure || failed+=(asan)

echo "=== tests: threaded native tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" -L threaded --output-on-failure || failed+=(tsan)

echo "=== tests: Windows 64-bit under Wine in Xvfb"
# One display and one running prefix for the whole run: Wine's services start
# once, and its HID interfaces appear a few seconds after they have.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  build/win64/wine-run.sh wineboot -i >/dev/null 2>&1
  ctest --test-dir build/win64 --output-on-failure
  status=$?
  WINEPREFIX="$PWD/build/win64/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null
  exit $status
' || failed+=(wine)

# The kernel run also runs 32-bit Windows programs of build/win32 under 32-bit
# Wine in its guest (this machine cannot execute 32-bit code), and
# build/win64's vexa-update.exe through Wine's HID stack: both trees are built above.
echo "=== tests: the real Linux kernel (Debian's, under QEMU) with USB recorders made by its gadget framework"
bash scripts/kernel-test.sh || failed+=(kernel)

echo "=== release packages: built twice, compared and checked"
bash scripts/check-packages.sh || failed+=(packages)

echo "=== screenshot: docs/dialog-after-update.png"
bash scripts/screenshot.sh || failed+=(screenshot)

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All test runs passed."
