#!/usr/bin/env bash
# Runs a test program that CTest counts as one test (under Wine, where every
# start costs a second, a whole program is one test). A test skipped inside
# it would let the program pass: on CI (CI=true) a skip fails the run;
# elsewhere the program is reported as skipped (77), naming what skipped.
# Usage: run-whole-test.sh COMMAND...
set -uo pipefail
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
skipped=$(tr -d '\r' <"$log" | grep -a '^\[  SKIPPED \] [^0-9]')
[ -z "$skipped" ] && exit 0
if [ "${CI:-}" = true ]; then
  printf 'CI=true: these tests skipped, and a skip fails the run:\n%s\n' "$skipped" >&2
  exit 1
fi
printf 'skipped here (they must run on CI):\n%s\n' "$skipped" >&2
exit 77
