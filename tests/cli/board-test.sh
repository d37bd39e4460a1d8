#!/usr/bin/env bash
# program --each's station board in a real terminal: tmux runs the bench on
# the simulated bus, and capture-pane reads the screen as the operator sees
# it at set moments: at the start, when a recorder is plugged in and
# programmed, when one fails (with the terminal's bell), after the window is
# made smaller, and after Ctrl-C, back on the shell's screen.
# Usage: board-test.sh VEXA-UPDATE
set -uo pipefail
exe=${1:?usage: board-test.sh VEXA-UPDATE}
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/install-deps.sh installs it)"; exit 77; }

work=$(mktemp -d)
socket=vexa-board-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
status=0

screen() { tmux -L "$socket" capture-pane -p -t board; }
fail() {
  echo "FAIL: $*"
  echo "--- the screen:"
  screen
  echo "---"
  status=1
}
# await TEXT: until the screen shows it, at most 30 s (a bound only a hang reaches).
await() {
  for _ in $(seq 300); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
expect() { await "$1" || fail "never saw: $1"; }

# VX1 is there from the start; VX2 is plugged in at 1.5 s; VX3, at 3 s,
# refuses the report.
set_="serial=VX1,port=1-1;serial=VX2,port=1-2,arrive=1500;serial=VX3,port=1-3,arrive=3000,write=fail"
tmux -L "$socket" new-session -d -s board -x 100 -y 20 \
  "'$exe' '--simulate=$set_' program --each --target 3; echo \"ended with \$?\"; sleep 600"
tmux -L "$socket" pipe-pane -o -t board "cat >>'$work/raw'"

expect "vexa-update program --each: TORVA020 version 1.7.0.23"
expect "1-1     VX1            programmed at "
expect "left 2 of 3"

# Plugged in: its row appears, programmed, and the totals count it.
expect "1-2     VX2            programmed at "
expect "programmed 2   failed 0   left 1 of 3"

# A failure: the row says why and what to do; the terminal's bell rang.
expect "1-3     VX3            FAILED: write failed: the recorder did not take the report"
expect "programmed 2   failed 1"
grep -q $'\a' "$work/raw" || fail "the bell did not ring for the failure"

# Made smaller: drawn again within the new width, the rows still shown.
tmux -L "$socket" resize-window -t board -x 48 -y 12
for _ in $(seq 100); do
  [ "$(screen | awk '{ if (length($0) > 47) n++ } END { print n + 0 }')" = 0 ] && break
  sleep 0.1
done
wide=$(screen | awk '{ if (length($0) > 47) n++ } END { print n + 0 }')
[ "$wide" = 0 ] || fail "$wide lines wider than the 48-column window"
expect "  1-1     VX1            programmed at"

# Ctrl-C: back on the shell's screen, the rows as they stood and the summary.
tmux -L "$socket" send-keys -t board C-c
expect "ended with 1"
expect "2 programmings, 1 failed."
screen | grep -qF "1-3     VX3            FAILED" || fail "the rows were not left on the screen"
screen | grep -qF "vexa-update program --each: TORVA020" && fail "the board stayed on the screen"

[ $status -eq 0 ] && echo "the board read as an operator reads it"
exit $status
