# summarise_gtest LOG: a GoogleTest program's log as "N passed, M failed";
# a log without the final count (the program did not finish) is one failure.
summarise_gtest() {
  local passed failed
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$1")
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$1")
  if [ -z "$passed" ]; then
    echo "0 passed, 1 failed"
  else
    echo "${passed} passed, ${failed:-0} failed"
  fi
}
