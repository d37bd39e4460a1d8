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
# The 32-bit programs whose code differs with the width (the subclassing
# kit's thunk and the kit, the real SetupAPI and HID.DLL, the report writer
# over the real overlapped calls, the 32-bit dialog from its start to an
# update): the build marks them WINE32_GUEST and lists them in this file
# (cmake/VexaTesting.cmake). --with-wine32: every test program of the tree,
# which must then be built whole.
guest_list=$tree32/wine32-guest-tests.txt
programs=()
if [ "${wine32:-0}" = 1 ]; then
  for exe in "$tree32"/tests/*/*_test.exe; do programs+=("${exe#"$tree32"/}"); done
elif [ -f "$guest_list" ]; then
  while read -r program; do [ -n "$program" ] && programs+=("$program"); done <"$guest_list"
fi
if [ ${#programs[@]} -eq 0 ]; then
  say "FAILED  32-bit programs (none listed: no $guest_list, or no program in it; configure build/win32)"
  failed=$((failed + 1))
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
# A test skipped inside a program fails it here (summarise_gtest): in the
# guest everything must run.
. "$root/tests/kernel/summarise.sh"
start=$(now)
timeout 900 /usr/lib/wine/wine64 wineboot -i >"$logs/wineboot.log" 2>&1
status=$?
say "wine: the prefix made by wineboot in $(seconds "$start" "$(now)") s (status $status)"
[ $status -eq 0 ] || fail_all "wineboot failed with $status, see wine/wineboot.log"

cd "$tree32" || fail_all "no $tree32"
# One X display for all the programs, as on this machine.
# Each program starts on a wineserver of its own, once the one before has
# ended: a server stops its services as its last program ends, and a program
# that starts in that moment (seconds long under emulation) finds no HID
# interface, then or later.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  for program in "$@"; do
    name=$(basename "$program" .exe)
    timeout 180 /usr/lib/wine/wineserver -w || /usr/lib/wine/wineserver -k
    start=$(date +%s.%N)
    timeout 900 /usr/lib/wine/wine "$program" >"'"$logs"'/$name.log" 2>&1 </dev/null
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
  elif counts=$(summarise_gtest "$logs/$name.log" "$status") && [ "${counts#* passed, }" = "0 failed" ]; then
    say "PASSED  $name under 32-bit Wine ($(seconds "$start" "$end") s)"
    passed=$((passed + 1))
  else
    say "FAILED  $name under 32-bit Wine, status $status, $counts ($(seconds "$start" "$end") s, log: wine/$name.log)"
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

# Recorders made by the kernel's hid gadget function, with
# tests/kernel/RecorderReport.h's descriptor: report id 0x3F, 63-byte reports.
gadgets=/sys/kernel/config/usb_gadget

# make_recorder NAME SERIAL: a recorder's gadget, not bound to a UDC yet.
make_recorder() {
  local g=$gadgets/$1 f=$gadgets/$1/functions/hid.$1
  mkdir -p $g/strings/0x409 $g/configs/c.1 $f || return 1
  echo 0x11b7 >$g/idVendor; echo 0x2011 >$g/idProduct
  echo "$2" >$g/strings/0x409/serialnumber
  echo 64 >$f/report_length
  printf '\x06\x00\xff\x09\x01\xa1\x01\x85\x3f\x15\x00\x26\xff\x00\x75\x08\x95\x3f\x09\x01\x81\x02\x09\x01\x91\x02\xc0' \
    >$f/report_desc
  ln -s $f $g/configs/c.1/
}

# bind NAME UDC / unbind NAME: the recorder plugged in on a dummy_hcd port, or
# unplugged.
bind() { echo "$2" >$gadgets/$1/UDC; }
unbind() { echo "" >$gadgets/$1/UDC; }

# The /dev/hidgN node through which NAME's gadget reads what the host sends:
# N is the minor number of the function's device (the node itself exists only
# while the gadget is bound).
hidg_of() {
  local dev
  dev=$(cat $gadgets/$1/functions/hid.$1/dev) || return 1
  echo "/dev/hidg${dev#*:}"
}

# One recorder, WINE0001, bound to dummy_udc.0, its nodes made.
bind_recorder() {
  make_recorder wine_rec WINE0001 && bind wine_rec dummy_udc.0 || return 1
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
# A reader left from a case that failed would take the next case's reports.
end_captures() {
  [ -f /tmp/captures.pids ] && xargs -r kill <"/tmp/captures.pids" 2>/dev/null
  rm -f /tmp/captures.pids
}
# run_case NAME FUNCTION [ARGUMENTS...]: one result, with the function's last
# line as its reason.
run_case() {
  local name=$1 why; shift
  why=$("$@" 2>>"$logs/$name.log")
  local status=$?
  end_captures
  if [ $status -eq 0 ]; then
    say "PASSED  $name: $why"; passed=$((passed + 1))
  else
    say "FAILED  $name: $why"; failed=$((failed + 1))
  fi
}
run_case "$hid_case" wine_hid_case

# --- the dialog program, as shipped, on gadget recorders ------------------
# tests/app/win32/GadgetDialogDriver.cpp drives it and asks for recorders to
# be plugged and unplugged through files in WORK; this loop carries the asks
# out while the driver runs.
# capture_start WORK NAME...: what each bound recorder receives from now on.
# Its /dev/hidgN exists only while it is bound; what the host sent before
# the capture began waits in the gadget's queue and is read too.
capture_start() {
  local work=$1 name node; shift
  for name in "$@"; do
    node=$(hidg_of $name)
    for _ in $(seq 100); do [ -e "$node" ] && break; sleep 0.1; done
    cat "$node" >"$work/$name.bin" &
    echo $! >>/tmp/captures.pids
  done
}
# capture_stop WORK: each recorder's receipt as hex in WORK/NAME.hex (empty
# for one never read), two seconds after the last write.
capture_stop() {
  local name
  sleep 2
  end_captures
  for name in wine_rec wine_rec2; do
    od -An -tx1 -v "$1/$name.bin" 2>/dev/null | tr -d ' \n' >"$1/$name.hex"
  done
}
serve_driver() { # WORK PID
  local work=$1 pid=$2 last=0 number command
  while kill -0 "$pid" 2>/dev/null; do
    if read -r number command <"$work/request" 2>/dev/null && [ "$number" -gt "$last" ]; then
      last=$number
      echo "$(date +%T.%N) $number $command"
      case $command in
        "unbind A") unbind wine_rec ;;
        "bind A") bind wine_rec dummy_udc.0 ;;
        "bind B") bind wine_rec2 dummy_udc.1 ;;
        capture) capture_start "$work" wine_rec wine_rec2 ;;
        captured) capture_stop "$work" ;;
      esac
      echo "$number" >"$work/ack.new" && mv "$work/ack.new" "$work/ack"
    fi
    sleep 0.1
  done
}

# dialog_case WIDTH: the WIDTH-bit dialog, with A bound and B not.
dialog_case() {
  local width=$1 work=/tmp/dialog-$1 reference updated other start=$(now) status
  local dialog=$root/build/win$width/app/HalvexUserFirmwareUpdate.exe
  local driver=$root/build/win64/tests/app/dialog_gadget_driver.exe
  local out=$logs/dialog_gadget_$width.log shot=$logs/dialog-after-update-$width.bmp
  for program in "$dialog" "$driver"; do [ -f "$program" ] || { echo "no $program (not built)"; return 1; }; done
  reference=$(cat "$logs/reference.hex" 2>/dev/null)
  [ -n "$reference" ] || { echo "no reference frame (the case $hid_case did not take it)"; return 1; }
  rm -rf "$work"; mkdir -p "$work"
  [ -d $gadgets/wine_rec2 ] || make_recorder wine_rec2 WINE0002 || { echo "recorder B was not made"; return 1; }
  unbind wine_rec2 2>/dev/null
  [ -n "$(cat $gadgets/wine_rec/UDC)" ] || bind wine_rec dummy_udc.0
  xvfb-run -a -s "-screen 0 1280x1024x24" timeout 1500 "$wine64" "$driver" "$dialog" "$work" WINE0001 WINE0002 "$shot" \
    >"$out" 2>&1 </dev/null &
  local pid=$!
  serve_driver "$work" "$pid" >"$work/shell.log"
  wait "$pid"; status=$?
  "$wineserver" -k 2>/dev/null
  cat "$work/shell.log" >>"$out"
  [ $status -eq 0 ] || { echo "the driver ended with $status: $(grep dialog_gadget_driver "$out" | tail -1) (log: wine/${out##*/})"; return 1; }
  updated=$(sed -n 's/^updated //p' "$out" | tr -d '\r')
  case $updated in
    WINE0001) updated=wine_rec other=wine_rec2 ;;
    WINE0002) updated=wine_rec2 other=wine_rec ;;
    *) echo "the driver named no recorder it updated"; return 1 ;;
  esac
  echo "received: $updated $(cat "$work/$updated.hex"); $other $(cat "$work/$other.hex")" >>"$out"
  [ "$(cat "$work/$updated.hex")" = "$reference" ] \
    || { echo "$updated received $(cat "$work/$updated.hex"), not once the reference frame"; return 1; }
  [ -z "$(cat "$work/$other.hex")" ] || { echo "$other, not updated, received $(cat "$work/$other.hex")"; return 1; }
  echo "found, lost and found again, one of two named and updated ($updated, once), closed ($(seconds "$start" "$(now)") s)"
}
# Wine's udev bus learns of a device plugged in after it started only from
# udevd's events (without udevd, not even polling sees one): the cases that
# plug recorders in run with Debian's udevd, as a desktop does.
start_udevd() {
  /lib/systemd/systemd-udevd >"$logs/udevd.log" 2>&1 &
  udevd_pid=$!
  for _ in $(seq 300); do [ -e /run/udev/control ] && return 0; sleep 0.1; done
  say "wine: udevd did not start (log: wine/udevd.log)"
}
stop_udevd() {
  kill "$udevd_pid" 2>/dev/null
  wait "$udevd_pid" 2>/dev/null
  rm -f /run/udev/control
}
start_udevd
run_case dialog_gadget_64 dialog_case 64
# The 32-bit dialog on the same stack costs two minutes more; it runs with
# every 32-bit program (kernel-test.sh --with-wine32), while the 32-bit
# simulated dialog's start-to-update runs by default.
[ "${wine32:-0}" = 1 ] && run_case dialog_gadget_32 dialog_case 32

# --- vexa-update.exe program --each: announced, and polling ----------------
# bench_case MODE: with both recorders unplugged, the bench waits; A is bound,
# then A unbound and B bound. Announced, the safety net is 300 s away, so
# each recorder programmed within 120 s of its bind was programmed at Wine's
# announcement.
bench_case() {
  local mode=$1 work=/tmp/bench-$1 exe=$root/build/win64/cli/vexa-update.exe start=$(now) status
  local out=$logs/wine_bench_$mode.log reference bound took
  local -a times=()
  local -a options=(--interval 300)
  [ "$mode" = polling ] && options=(--poll --interval 1)
  reference=$(cat "$logs/reference.hex" 2>/dev/null)
  [ -n "$reference" ] || { echo "no reference frame (the case $hid_case did not take it)"; return 1; }
  rm -rf "$work"; mkdir -p "$work"
  [ -d $gadgets/wine_rec2 ] || make_recorder wine_rec2 WINE0002 || { echo "recorder B was not made"; return 1; }
  unbind wine_rec 2>/dev/null; unbind wine_rec2 2>/dev/null
  timeout 900 "$wine64" "$exe" --json program --each --count 2 "${options[@]}" >"$work/out" 2>"$work/err" </dev/null &
  local pid=$!
  for _ in $(seq 3000); do grep -q "not found" "$work/err" && break; sleep 0.1; done
  for step in "wine_rec dummy_udc.0 WINE0001" "wine_rec2 dummy_udc.1 WINE0002"; do
    set -- $step
    [ "$1" = wine_rec2 ] && unbind wine_rec
    bound=$(now)
    bind "$1" "$2"
    capture_start "$work" "$1"
    local deadline=$((SECONDS + 120))
    while [ $SECONDS -lt $deadline ] && ! grep -q "\"serial\":\"$3\"" "$work/out"; do sleep 0.1; done
    took=$(seconds "$bound" "$(now)")
    echo "$3 bound; its attempt after $took s" >>"$out"
    grep -q "\"serial\":\"$3\"" "$work/out" || { kill $pid; echo "$3 was not programmed within 120 s of its bind"; return 1; }
    times+=("$3 after $took s")
  done
  wait $pid; status=$?
  "$wineserver" -k 2>/dev/null
  capture_stop "$work"
  cat "$work/out" "$work/err" >>"$out"
  [ $status -eq 0 ] || { echo "program --each ended with $status (log: wine/${out##*/})"; return 1; }
  for name in wine_rec wine_rec2; do
    [ "$(cat "$work/$name.hex")" = "$reference" ] \
      || { echo "$name received $(cat "$work/$name.hex"), not once the reference frame"; return 1; }
  done
  echo "both programmed once: ${times[*]} (the bind to its attempt's line); $(seconds "$start" "$(now)") s in all"
}
run_case wine_bench_announced bench_case announced
run_case wine_bench_polling bench_case polling
stop_udevd
finish
