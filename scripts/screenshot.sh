#!/usr/bin/env bash
# Takes the picture of the dialog as an operator sees it
# after a successful update, title bar included. The simulated dialog runs
# under Wine inside Wine's own virtual desktop (which draws the window frame)
# on an Xvfb display; a small driver program presses "Update Package Number"
# once a search has found the default simulated recorder, waits for the
# success text and tells where the window is; the display is then captured
# and cut to the window.
#
# Usage: bash scripts/screenshot.sh [OUTPUT.png]   (default TREE/dialog-after-update.png)
# Builds what it needs in TREE, build/win64 (or VEXA_WIN64_TREE). The test
# command writes the default, a build artefact, and says whether it differs
# from the README's picture; that one is updated only on purpose:
#   bash scripts/screenshot.sh docs/dialog-after-update.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tree=${VEXA_WIN64_TREE:-build/win64}
output=${1:-$tree/dialog-after-update.png}

bash scripts/install-deps.sh || { echo "screenshot.sh: installing dependencies failed" >&2; exit 1; }

if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -G Ninja -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" >/dev/null
fi
cmake --build "$tree" -j 2 --target dialog_screenshot_driver HalvexUserFirmwareUpdate-sim

work=$root/$tree/screenshot
rm -rf "$work"
mkdir -p "$work" "$(dirname "$output")"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export VEXA_SHOT_DRIVER=$root/$tree/tests/app/dialog_screenshot_driver.exe
export VEXA_SHOT_DIALOG=$root/$tree/app/HalvexUserFirmwareUpdate-sim.exe
export VEXA_SHOT_WORK=$work
export VEXA_SHOT_OUTPUT=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
unset VEXA_SIMULATE   # the default simulated recorder

# The display is as large as the virtual desktop, so the root window is the
# desktop and the driver's window coordinates are the capture's.
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -uo pipefail
  wine64=/usr/lib/wine/wine64
  "$wine64" wineboot -i >/dev/null 2>&1
  "$wine64" explorer /desktop=vexa,640x480 "$VEXA_SHOT_DRIVER" "$VEXA_SHOT_DIALOG" \
    "$VEXA_SHOT_WORK/ready" "$VEXA_SHOT_WORK/done" &
  driver=$!
  # Longer than the driver waits in all, so that it, not this loop, gives up.
  for _ in $(seq 1 2400); do
    [ -s "$VEXA_SHOT_WORK/ready" ] && break
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
  done
  status=1
  if read -r width height x y <"$VEXA_SHOT_WORK/ready" 2>/dev/null; then
    # -strip: no dates in the file, so an unchanged window gives an unchanged PNG.
    xwd -root -silent -display "$DISPLAY" |
      convert xwd:- -crop "${width}x${height}+${x}+${y}" +repage -strip "png:$VEXA_SHOT_OUTPUT" && status=0
  else
    echo "screenshot.sh: the dialog never showed a successful update" >&2
  fi
  touch "$VEXA_SHOT_WORK/done"
  timeout 60 tail --pid="$driver" -f /dev/null 2>/dev/null || kill "$driver" 2>/dev/null
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null
  exit $status
'
echo "wrote $output"
