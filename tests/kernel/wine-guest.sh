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
# By default the subclassing kit's tests (its thunk on x86 among them) and the
# dialog's end-to-end update run; with wine32=1 in the settings
# (kernel-test.sh --with-wine32) every 32-bit test program does.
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
default_programs=(
  tests/log/log_thunk_test.exe
  tests/log/log_subclass_test.exe
  tests/app/app_program_end_to_end_test.exe
)
if [ "${wine32:-0}" = 1 ]; then
  programs=()
  for exe in "$tree32"/tests/*/*_test.exe; do programs+=("${exe#"$tree32"/}"); done
else
  programs=("${default_programs[@]}")
fi

# A program that cannot even start is still counted, as failed.
fail_all() {
  for program in "${programs[@]}"; do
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
# lists and programs a recorder the kernel enumerated. Debian's Wine starts its
# udev (hidraw) bus only when its SDL bus is off or works; libSDL2 is not
# installed, so the prefix turns SDL off.
wine_hid_case() {
  local exe=$root/build/win64/cli/vexa-update.exe g=/sys/kernel/config/usb_gadget/wine_rec
  local out=$logs/wine_hid.log reference got start=$(now)
  [ -f "$exe" ] || { echo "no $exe"; return 1; }
  mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/hid.wine || return 1
  echo 0x11b7 >$g/idVendor; echo 0x2011 >$g/idProduct
  echo WINE0001 >$g/strings/0x409/serialnumber
  echo 64 >$g/functions/hid.wine/report_length
  # tests/kernel/RecorderReport.h's descriptor: report id 0x3F, 63-byte reports
  printf '\x06\x00\xff\x09\x01\xa1\x01\x85\x3f\x15\x00\x26\xff\x00\x75\x08\x95\x3f\x09\x01\x81\x02\x09\x01\x91\x02\xc0' \
    >$g/functions/hid.wine/report_desc
  ln -s $g/functions/hid.wine $g/configs/c.1/
  echo dummy_udc.0 >$g/UDC || return 1
  for _ in $(seq 50); do [ -e /dev/hidg0 ] && ls /sys/class/hidraw/ | grep -q hidraw && break; sleep 0.2; done
  gadget_reports() { timeout "$1" cat /dev/hidg0 | od -An -tx1 -v | tr -d ' \n'; }
  # The frame Linux's vexa-update sends (the kernel cases pin it byte by byte).
  gadget_reports 20 >"$logs/reference.hex" &
  "$root/build/native/cli/vexa-update" program >>"$out" 2>&1
  wait; reference=$(cat "$logs/reference.hex")
  /usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 /f >>"$out" 2>&1
  /usr/lib/wine/wineserver -k; /usr/lib/wine/wineserver -w
  echo "--- list" >>"$out"
  timeout 300 /usr/lib/wine/wine64 "$exe" list >"$logs/wine_hid_list.log" 2>&1
  cat "$logs/wine_hid_list.log" >>"$out"
  grep -q WINE0001 "$logs/wine_hid_list.log" || { echo "Wine's HID stack did not list the recorder (log: wine/wine_hid.log)"; return 1; }
  gadget_reports 120 >"$logs/wine.hex" &
  echo "--- program" >>"$out"
  timeout 100 /usr/lib/wine/wine64 "$exe" program >>"$out" 2>&1 || { echo "program failed (log: wine/wine_hid.log)"; wait; return 1; }
  wait; got=$(cat "$logs/wine.hex")
  /usr/lib/wine/wineserver -k
  echo "reference ${reference:-nothing}; through Wine ${got:-nothing}" >>"$out"
  [ -n "$reference" ] && [ "$got" = "$reference" ] \
    || { echo "the gadget received ${got:-nothing}, not once ${reference:-(no reference)}"; return 1; }
  echo "listed and programmed once ($(seconds "$start" "$(now)") s)"
}
why=$(wine_hid_case 2>>"$logs/wine_hid.log")
if [ $? -eq 0 ]; then
  say "PASSED  wine_hid_list_and_program: $why"; passed=$((passed + 1))
else
  say "FAILED  wine_hid_list_and_program: $why"; failed=$((failed + 1))
fi
finish
