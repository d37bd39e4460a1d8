#!/usr/bin/env bash
# Runs one tree's tests as its test preset in CMakePresets.json runs them
# (sanitizer options, labels): "ctest --preset asan" runs what runs here.
# A test that cannot run on a machine skips, saying why, and CTest counts it
# as skipped. On CI (CI=true) a skip fails the run, because a green run there
# must have checked every behaviour: this is the one place that rule is made.
# Usage: bash scripts/run-tests.sh PRESET
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: run-tests.sh PRESET}
results=$PWD/build/$preset-results.xml
rm -f "$results"
status=0
ctest --preset "$preset" --output-junit "$results" || status=1
skipped=$(sed -n 's/^[[:space:]]*skipped="\([0-9]*\)".*/\1/p' "$results" 2>/dev/null | head -n 1)
if [ "${CI:-}" = true ] && [ "${skipped:-0}" -ne 0 ]; then
  echo "CI=true: $skipped tests skipped in $preset, and a skip fails the run:" >&2
  grep -B1 '<skipped' "$results" | sed -n 's/.*<testcase name="\([^"]*\)".*/  \1/p' >&2
  status=1
fi
exit "$status"
