# summarise_gtest LOG [STATUS]: a GoogleTest program's log, and its exit
# status, as "N passed, M failed". Whatever leaves a check unmade is a
# failure: a log without the final count (the program did not finish), a
# skipped test, a run of no test at all (a filter that matches nothing), a
# non-zero exit that the count does not explain.
summarise_gtest() {
  local log=$1 status=${2:-0} passed failed skipped
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log")
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log")
  if [ -z "$passed" ]; then
    echo "0 passed, 1 failed"
    return
  fi
  failed=$((${failed:-0} + ${skipped:-0}))
  if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
  elif [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
  fi
  echo "${passed} passed, ${failed} failed"
}
