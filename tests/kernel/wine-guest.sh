#!/bin/bash
# The Windows programs in the test guest: its kernel runs 32-bit code (IA32
# emulation is on in Debian's kernel, not on this machine's), so the 32-bit
# build's test programs run there under 32-bit Wine (Debian's wine32), inside
# Xvfb. Called by guest.sh after the kernel cases:
#
#   wine-guest.sh RESULTS
#
# Each program is one result: its log in RESULTS/wine/NAME.log, a line in
# RESULTS/wine.log, and the counts in RESULTS/wine-summary as
# "N passed, M failed", which kernel-test.sh adds to the run's summary.
# By default the programs whose code differs with the width run (see
# docs/kernel-tests.md, "Windows programs in the guest"); with wine32=1 in the
# settings (kernel-test.sh --with-wine32) every 32-bit test program does. The
# case through Wine's own HID stack runs in both.
results=$1
. "$results/settings"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp

logs=$results/wine
mkdir -p "$logs"
log=$results/wine.log
: >"$log"
passed=0
failed=0
say() { echo "$*" | tee -a "$log"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
finish() {
  echo "${passed} passed, ${failed} failed" >"$results/wine-summary"
  say "wine: ${passed} passed, ${failed} failed"
  exit 0
}

tree32=$root/build/win32
hid_case=wine_hid_list_and_program
# The 32-bit programs whose code differs with the width: the subclassing
# kit's thunk (its x86 bytes executed) and the kit itself, the real SetupAPI
# and HID.DLL with 32-bit record sizes, the report writer over the real
# overlapped calls, and the 32-bit dialog from its start to an update.
default_programs=(
  tests/log/log_thunk_test.exe
  tests/log/log_subclass_test.exe
  tests/device/device_win32_test.exe
  tests/programming/programming_win32_writer_test.exe
  tests/app/app_program_end_to_end_test.exe
)
if [ "${wine32:-0}" = 1 ]; then
  programs=()
  for exe in "$tree32"/tests/*/*_test.exe; do programs+=("${exe#"$tree32"/}"); done
else
  programs=("${default_programs[@]}")
fi

# A program that is not built is named and counted failed; Wine is not
# started for it (its loader would only say it cannot open the path).
built=()
for program in "${programs[@]}"; do
  if [ -f "$tree32/$program" ]; then
    built+=("$program")
  else
    say "FAILED  $(basename "$program" .exe) (not built: no $tree32/$program)"
    failed=$((failed + 1))
  fi
done
programs=("${built[@]}")

# A program that cannot even start is still counted, as failed, and so is
# the HID case.
fail_all() {
  for program in "${programs[@]}" "$hid_case"; do
    say "FAILED  $(basename "$program" .exe) ($1)"
    failed=$((failed + 1))
  done
  finish
}

if [ ! -x /usr/lib/wine/wine ] || [ ! -x /usr/lib/wine/wine64 ]; then
  fail_all "no 32-bit and 64-bit Wine: scripts/install-kernel-deps.sh installs them"
fi

# The tests write next to their programs (reports, the screenshot, a
# recording), and the guest sees the build read-only: an overlay on the
# guest's tmpfs takes their writes.
modprobe -d "$tree" -S "$version" overlay || say "wine: modprobe overlay failed"
mkdir -p /tmp/win32-overlay/upper /tmp/win32-overlay/work
if ! mount -t overlay overlay \
    -o "lowerdir=$tree32,upperdir=/tmp/win32-overlay/upper,workdir=/tmp/win32-overlay/work" "$tree32"; then
  fail_all "no writable overlay on $tree32"
fi

# Wine needs /dev/shm and /dev/pts (init.sh mounts them) and a prefix on the
# guest's tmpfs. One 64-bit prefix serves the 32-bit programs too (its
# syswow64 half comes from wine32).
export WINEPREFIX=/tmp/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A test skipped inside a program fails it here, as on CI: in the guest
# everything must run.
export CI=true
start=$(now)
timeout 900 /usr/lib/wine/wine64 wineboot -i >"$logs/wineboot.log" 2>&1
status=$?
say "wine: the prefix made by wineboot in $(seconds "$start" "$(now)") s (status $status)"
[ $status -eq 0 ] || fail_all "wineboot failed with $status, see wine/wineboot.log"

cd "$tree32" || fail_all "no $tree32"
# One X display for all the programs, as on this machine.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  for program in "$@"; do
    name=$(basename "$program" .exe)
    start=$(date +%s.%N)
    timeout 900 bash '"$root"'/cmake/run-whole-test.sh /usr/lib/wine/wine "$program" \
      >"'"$logs"'/$name.log" 2>&1 </dev/null
    status=$?
    echo "$name $status $start $(date +%s.%N)"
  done
  /usr/lib/wine/wineserver -k
' wine-guest "${programs[@]}" >"$logs/outcomes" 2>"$logs/xvfb.log"
cd /

for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  status= start= end=
  # (no process substitution: the guest's /dev has no /dev/fd)
  read -r _ status start end <<<"$(grep "^$name " "$logs/outcomes")"
  if [ -z "$status" ]; then
    say "FAILED  $name (no outcome: the display or the loop ended early, see wine/xvfb.log)"
    failed=$((failed + 1))
  elif [ "$status" -eq 0 ]; then
    say "PASSED  $name under 32-bit Wine ($(seconds "$start" "$end") s)"
    passed=$((passed + 1))
  else
    say "FAILED  $name under 32-bit Wine, status $status ($(seconds "$start" "$end") s, log: wine/$name.log)"
    failed=$((failed + 1))
  fi
done

# Wine's own HID stack over the guest's hidraw: the 64-bit vexa-update.exe
# lists and programs a recorder the kernel enumerated, and the recorder
# receives the frame Linux's vexa-update sends, once.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# The wineserver ends by itself once only Wine's services are left, and saves
# the registry as it ends; one that does not end in time is stopped.
end_wineserver() {
  timeout 180 "$wineserver" -w || { "$wineserver" -k; "$wineserver" -w; }
}

# Debian's Wine 8.0 never starts its udev (hidraw) bus while its SDL bus is
# enabled and libSDL2 is missing, as here. Wine's HID bus driver reads this
# value as it starts, so it is set and saved while no bus runs, before the
# next start.
turn_sdl_off() {
  end_wineserver
  "$wine64" reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 /f
  end_wineserver
}

# One recorder made by the kernel's hid gadget function on dummy_udc.0, with
# tests/kernel/RecorderReport.h's descriptor: report id 0x3F, 63-byte reports.
bind_recorder() {
  local g=/sys/kernel/config/usb_gadget/wine_rec
  mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/hid.wine || return 1
  echo 0x11b7 >$g/idVendor; echo 0x2011 >$g/idProduct
  echo WINE0001 >$g/strings/0x409/serialnumber
  echo 64 >$g/functions/hid.wine/report_length
  printf '\x06\x00\xff\x09\x01\xa1\x01\x85\x3f\x15\x00\x26\xff\x00\x75\x08\x95\x3f\x09\x01\x81\x02\x09\x01\x91\x02\xc0' \
    >$g/functions/hid.wine/report_desc
  ln -s $g/functions/hid.wine $g/configs/c.1/
  echo dummy_udc.0 >$g/UDC || return 1
  for _ in $(seq 50); do [ -e /dev/hidg0 ] && [ -e /dev/hidraw0 ] && return 0; sleep 0.2; done
  return 1
}

# What the gadget receives while COMMAND... runs, and for two seconds after,
# as hex, in FILE.
capture_reports() {
  local file=$1 pid; shift
  cat /dev/hidg0 >"$file.bin" &
  pid=$!
  "$@"
  local status=$?
  sleep 2
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  od -An -tx1 -v "$file.bin" | tr -d ' \n' >"$file"
  return $status
}

wine_hid_case() {
  local exe=$root/build/win64/cli/vexa-update.exe out=$logs/wine_hid.log reference got start=$(now)
  [ -f "$exe" ] || { echo "no $exe (build/win64 not built)"; return 1; }
  bind_recorder >>"$out" 2>&1 || { echo "the gadget recorder did not appear"; return 1; }
  capture_reports "$logs/reference.hex" "$root/build/native/cli/vexa-update" program >>"$out" 2>&1
  reference=$(cat "$logs/reference.hex")
  # One 64-byte report, 3f 18 and the record (the kernel cases pin its bytes).
  [[ $reference =~ ^3f18[0-9a-f]{124}$ ]] || { echo "Linux's vexa-update sent ${reference:-nothing}, not one frame"; return 1; }
  turn_sdl_off >>"$out" 2>&1
  echo "--- list" >>"$out"
  timeout 300 "$wine64" "$exe" list >"$logs/wine_hid_list.log" 2>&1
  cat "$logs/wine_hid_list.log" >>"$out"
  grep -q WINE0001 "$logs/wine_hid_list.log" || { echo "Wine's HID stack did not list the recorder (log: wine/wine_hid.log)"; return 1; }
  echo "--- program" >>"$out"
  capture_reports "$logs/wine.hex" timeout 100 "$wine64" "$exe" program >>"$out" 2>&1
  local status=$?
  got=$(cat "$logs/wine.hex")
  "$wineserver" -k
  echo "reference ${reference:-nothing}; through Wine ${got:-nothing}" >>"$out"
  [ $status -eq 0 ] || { echo "program ended with $status (log: wine/wine_hid.log)"; return 1; }
  [ -n "$reference" ] && [ "$got" = "$reference" ] \
    || { echo "the gadget received ${got:-nothing}, not once ${reference:-(no reference)}"; return 1; }
  echo "listed and programmed once ($(seconds "$start" "$(now)") s)"
}
why=$(wine_hid_case 2>>"$logs/wine_hid.log")
if [ $? -eq 0 ]; then
  say "PASSED  $hid_case: $why"; passed=$((passed + 1))
else
  say "FAILED  $hid_case: $why"; failed=$((failed + 1))
fi
finish
