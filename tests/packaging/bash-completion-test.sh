#!/usr/bin/env bash
# The bash completion the build writes, asked as bash asks it: for each
# command line (| marks the cursor) the words it offers, in order.
# Usage: bash-completion-test.sh COMPLETION-FILE
set -uo pipefail
completion=$1
[ -s "$completion" ] || { echo "no completion at $completion"; exit 1; }
# shellcheck source=/dev/null
source "$completion" || { echo "$completion does not load"; exit 1; }
complete -p vexa-update >/dev/null 2>&1 || { echo "$completion registers nothing for vexa-update"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch bench.log record.json

program_words="-h --help --json --record --simulate --version"
cases=(
  "vexa-update |=$program_words diagnose list program report watch"
  "vexa-update pro|=program"
  "vexa-update --json w|=watch"
  "vexa-update list |=$program_words"
  "vexa-update program --e|=--each --every-attachment"
  "vexa-update program --each --i|=--ignore-log --interval"
  "vexa-update watch --c|=--count"
  "vexa-update diagnose --|=--help --json --record --simulate --version"
  "vexa-update program --log |=bench.log record.json"
  "vexa-update --record r|=record.json"
  "vexa-update program --wait |="
  "vexa-update program --serial V|="
  "vexa-update --bogus|="
  "vexa-update report |=bench.log record.json"
  "vexa-update report bench.log --s|=--simulate --since"
  "vexa-update report --c|=--csv"
  "vexa-update report --until |="
  "vexa-update program --log bench.log --st|=--station"
  "vexa-update program --operator |="
)

failed=0
for entry in "${cases[@]}"; do
  line=${entry%%=*} expected=${entry#*=}
  before=${line%%|*}
  read -r -a COMP_WORDS <<<"$before"
  # The cursor after a space starts a new, empty word.
  [[ $before == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vexa_update
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  wanted=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$offered" = "$wanted" ]; then
    echo "ok    '$line'"
  else
    echo "FAIL  '$line': offered '$offered', expected '$wanted'"
    failed=1
  fi
done
exit "$failed"
