#!/usr/bin/env bash
# Writes vexa-update's manual page, gzipped, from the program's own --help
# and --version (help2man); each command's --help becomes a subsection of
# COMMANDS. Run by the build (packaging/CMakeLists.txt).
#
# Usage: make-manual-page.sh BINARY OUT.1.gz
set -euo pipefail
binary=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/package-common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo '[COMMANDS]'
  for command in $(vexa_commands "$binary"); do
    echo ".SS \"$command\""
    echo '.nf'
    # Backslashes, and a line starting with a control character, as roff text.
    "$binary" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\([.'\/[]\)/\\\\\&\1/"
    echo '.fi'
  done
} >"$work/commands.h2m"
help2man --no-info --section=1 --include="$here/vexa-update.h2m" --include="$work/commands.h2m" \
  "$binary" >"$work/vexa-update.1"
gzip -9 -n -c "$work/vexa-update.1" >"$out.part"
mv "$out.part" "$out"
