#!/usr/bin/env bash
# cmake --install of a built Linux tree into a fresh prefix installs what a
# user needs, and nothing else: the program (which runs), its manual page,
# its bash completion, the udev rule and the documents.
# Usage: install-test.sh BUILD-TREE
set -uo pipefail
tree=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$tree" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' bin/vexa-update share/man/man1/vexa-update.1.gz \
  share/bash-completion/completions/vexa-update lib/udev/rules.d/70-vexa-recorder.rules \
  share/doc/vexa-update/copyright share/doc/vexa-update/changelog.Debian.gz | sort)
failed=0
if [ "$installed" != "$expected" ]; then
  echo "FAIL  installed files differ:"; diff <(echo "$expected") <(echo "$installed")
  failed=1
fi
[ -x "$prefix/bin/vexa-update" ] && "$prefix/bin/vexa-update" --version | grep -qx "vexa-update [0-9.]*" ||
  { echo "FAIL  the installed vexa-update does not say its version"; failed=1; }
zcat "$prefix/share/man/man1/vexa-update.1.gz" | grep -q '^\.SS "program"' ||
  { echo "FAIL  the manual page has no section for program"; failed=1; }
bad_modes=$(find "$prefix" -mindepth 1 \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0755 ! -perm 0644 \))
[ -z "$bad_modes" ] || { echo "FAIL  modes other than 0755 and 0644: $bad_modes"; failed=1; }
[ "$failed" -eq 0 ] && echo "installed: $(tr '\n' ' ' <<<"$installed")"
exit "$failed"
