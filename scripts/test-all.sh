#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the native, sanitizer,
# fuzz, 64-bit and 32-bit Windows builds, and runs every test. Exits non-zero when
# any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=2

bash scripts/install-deps.sh || { echo "installing dependencies failed" >&2; exit 1; }

# Each tree is a preset of CMakePresets.json (build/NAME, Debug, warnings
# as errors). configure_and_build PRESET [TARGET...]: every target unless
# some are named.
configure_and_build() {
  local preset=$1; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  echo "=== build: $preset"
  # A tree that another generator wrote (an earlier checkout's) cannot be
  # configured again with Ninja: it is built afresh.
  if [ -f "build/$preset/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "build/$preset/CMakeCache.txt"; then
    rm -rf "build/$preset"
  fi
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 \
    || { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

mkdir -p build
for preset in native asan win64; do
  configure_and_build "$preset" || exit 1
done
# The 32-bit tree's tests run in the kernel run's guest, which runs only
# those whose code differs with the width; the ThreadSanitizer tree runs only
# the programs labelled "threaded". Each builds no others.
configure_and_build win32 vexa_wine32_guest_tests || exit 1
configure_and_build tsan vexa_threaded_tests || exit 1
# The fuzz tree (clang, libFuzzer) builds its harnesses only (its build preset's target).
configure_and_build fuzz || exit 1

failed=()

# Each tree's tests as its test preset runs them; on CI a skipped test fails
# the run (scripts/run-tests.sh).
run_tests() { bash scripts/run-tests.sh "$1"; }

echo "=== tests: native"
run_tests native || failed+=(native)

echo "=== tests: native under AddressSanitizer and UndefinedBehaviorSanitizer"
run_tests asan || failed+=(asan)

echo "=== tests: threaded native tests under ThreadSanitizer"
run_tests tsan || failed+=(tsan)

echo "=== tests: fuzz harnesses under libFuzzer, a fixed number of inputs each from its corpus"
run_tests fuzz || failed+=(fuzz)

echo "=== tests: Windows 64-bit under Wine in Xvfb"
# One display and one running prefix for the whole run. A Windows command
# prompt waiting on a pipe nobody writes keeps the wineserver and Wine's
# services running from the first test to the last: a test that started them
# would hold CTest's output pipe until they ended, about 3 s after it, and
# the next one would start them again. The tests start once the prompt has
# said it is up: a program that starts while another is still starting Wine
# can find a server whose HID interfaces never come (docs/kernel-tests.md).
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  export WINEPREFIX="$PWD/build/win64/wineprefix"
  build/win64/wine-run.sh wineboot -i >/dev/null 2>&1
  keeper=build/win64/wine-keeper
  rm -f "$keeper" "$keeper.out" && mkfifo "$keeper" && exec 3<>"$keeper"
  build/win64/wine-run.sh cmd.exe /k echo keeper-up <&3 >"$keeper.out" 2>&1 &
  for _ in $(seq 600); do grep -q keeper-up "$keeper.out" 2>/dev/null && break; sleep 0.1; done
  grep -q keeper-up "$keeper.out" || echo "the waiting command prompt did not start within 60 s" >&2
  bash scripts/run-tests.sh win64
  status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null
  exec 3>&-
  rm -f "$keeper" "$keeper.out"
  exit $status
' || failed+=(wine)

# The kernel run also runs the 32-bit Windows programs built above under 32-bit
# Wine in its guest (this machine cannot execute 32-bit code), and
# build/win64's vexa-update.exe through Wine's HID stack: both trees are built above.
echo "=== tests: the real Linux kernel (Debian's, under QEMU) with USB recorders made by its gadget framework"
bash scripts/kernel-test.sh || failed+=(kernel)

echo "=== release packages: built twice, compared and checked"
# Into build/dist: the test command writes nothing outside build/.
bash scripts/check-packages.sh --dist build/dist || failed+=(packages)

echo "=== screenshot: build/win64/dialog-after-update.png"
if bash scripts/screenshot.sh; then
  cmp -s build/win64/dialog-after-update.png docs/dialog-after-update.png ||
    echo "The dialog's picture differs from the README's (docs/dialog-after-update.png): look at" \
         "build/win64/dialog-after-update.png, and if the change is meant, run" \
         "bash scripts/screenshot.sh docs/dialog-after-update.png and commit it."
else
  failed+=(screenshot)
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All test runs passed."
