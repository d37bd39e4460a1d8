#!/usr/bin/env bash
# Checks the release packages as a user would meet them. Runs
# scripts/package.sh twice, in two build folders, and checks:
#   - the Windows zips: exactly the dialog program, vexa-update.exe and a
#     README.txt with Windows line ends; release builds (no debug sections),
#     the right machine and subsystem, imports from system DLLs only; the
#     64-bit vexa-update.exe runs under Wine;
#   - the Debian package: its files, lintian (no errors), its vexa-update
#     runs and prints what it should, its manual page renders and carries
#     every line of the program's own --help and of each command's --help,
#     its bash completion completes;
#   - both runs gave byte-identical packages, and SHA256SUMS holds.
# Every check fails closed: a file that is missing or cannot be read, or a
# tool that fails, fails the check, never passes it.
# Prints "N passed, M failed" and exits non-zero when any check failed.
#
# Usage: bash scripts/check-packages.sh [--build-root DIR] [--dist DIR] [--repro-root DIR]
#   defaults: build, dist, build/repro (whose packages go to build/repro/dist)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/package-common.sh

build_root=build
dist=dist
repro_root=build/repro
while [ $# -gt 0 ]; do
  case $1 in
    --build-root) build_root=${2:?}; shift 2 ;;
    --dist) dist=${2:?}; shift 2 ;;
    --repro-root) repro_root=${2:?}; shift 2 ;;
    *) echo "check-packages.sh: unknown argument '$1'" >&2; exit 64 ;;
  esac
done

passed=0
failed=0
# check DESCRIPTION COMMAND...: one line per check, the command's output
# only when it fails.
check() {
  local description=$1; shift
  local output
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok    $description"
  else
    failed=$((failed + 1))
    echo "FAIL  $description"
    [ -n "$output" ] && sed 's/^/      /' <<<"$output"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

src=$PWD
version=$(vexa_version)
work=$build_root/package-check
rm -rf "$work"
mkdir -p "$work"

echo "=== packaging in $build_root"
check "package.sh writes the packages (build root $build_root)" \
  bash scripts/package.sh --build-root "$build_root" --dist "$dist"
echo "=== packaging again in $repro_root"
check "package.sh writes the packages again (build root $repro_root)" \
  bash scripts/package.sh --build-root "$repro_root" --dist "$repro_root/dist"

# The names CPack gave the packages (packaging/CMakeLists.txt), each carrying
# the version.
declare -A zip_name
zip_name[win32]=$(vexa_package_name "$build_root/release-win32")
zip_name[win64]=$(vexa_package_name "$build_root/release-win64")
zip_names=("${zip_name[win32]}" "${zip_name[win64]}")
deb_name=$(vexa_package_name "$build_root/release-linux")
for name in "${zip_names[@]}" "$deb_name"; do
  if [ -z "$name" ] || [ ! -f "$dist/$name" ]; then
    check "${name:-a package a release tree names} is in $dist" false
    finish
  fi
done

names_carry_version() {
  local name
  for name in "${zip_names[@]}" "$deb_name"; do
    [[ $name == *"_${version}_"* || $name == *"-${version}-"* ]] || { echo "$name"; return 1; }
  done
}
check "the packages' names carry version $version" names_carry_version

# --- reproducible --------------------------------------------------------

for name in "${zip_names[@]}" "$deb_name"; do
  check "$name is byte-identical from two build folders" cmp "$dist/$name" "$repro_root/dist/$name"
done
sums_cover_all() {
  (cd "$dist" && sha256sum --check --strict SHA256SUMS) || return 1
  [ "$(awk '{print $2}' "$dist/SHA256SUMS" | sort)" = "$(printf '%s\n' "${zip_names[@]}" "$deb_name" | sort)" ]
}
check "SHA256SUMS lists the three packages and holds" sums_cover_all

# --- Windows zips -----------------------------------------------------------

zip_holds_exactly() {   # ZIP NAME...
  local zip=$1 listing; shift
  listing=$(unzip -Z1 "$zip" 2>&1) || { echo "unzip cannot list $zip: $listing"; return 1; }
  diff <(sort <<<"$listing") <(printf '%s\n' "$@" | sort)
}

# Into a fresh folder, so that nothing of an earlier run can stand in for a
# file the package lacks.
unpacks_into() {   # ZIP FOLDER
  rm -rf "$2" && mkdir -p "$2" && unzip -q -o "$1" -d "$2"
}

lines_end_in_crlf() {   # FILE
  [ -s "$1" ] && ! grep -q $'[^\r]$\|^$' "$1"
}

# objdump's view of a program; fails when objdump cannot read it or says
# nothing, so that no check below passes on a file that is not there.
pe_dump() {   # OPTION EXE
  local dump
  dump=$(x86_64-w64-mingw32-objdump "$1" "$2" 2>&1) || { echo "objdump $1 cannot read $2: $dump"; return 1; }
  [ -n "$dump" ] || { echo "objdump $1 says nothing about $2"; return 1; }
  printf '%s\n' "$dump"
}

no_debug_sections() {   # EXE
  local headers sections
  headers=$(pe_dump -h "$1") || { echo "$headers"; return 1; }
  grep -qE '^[[:space:]]*[0-9]+[[:space:]]+\.text[[:space:]]' <<<"$headers" || { echo "no .text section in $1"; return 1; }
  sections=$(awk '$2 ~ /^\.(debug|zdebug)/ {print $2}' <<<"$headers")
  [ -z "$sections" ] || { echo "debug sections: $sections"; return 1; }
}

pe_format_is() {   # EXE FORMAT
  local dump found
  dump=$(pe_dump -f "$1") || { echo "$dump"; return 1; }
  found=$(sed -n 's/.*file format //p' <<<"$dump")
  [ "$found" = "$2" ] || { echo "file format: $found"; return 1; }
}

pe_subsystem_is() {   # EXE "Windows GUI"|"Windows CUI"
  local dump found
  dump=$(pe_dump -p "$1") || { echo "$dump"; return 1; }
  found=$(sed -n 's/^Subsystem.*(\(.*\))$/\1/p' <<<"$dump")
  [ "$found" = "$2" ] || { echo "subsystem: $found"; return 1; }
}

# The DLLs every Windows has; a runtime DLL from the compiler is not one.
# Every program imports from KERNEL32: a program with no import listed was
# not read.
imports_only_system_dlls() {   # EXE
  local dump dlls foreign
  dump=$(pe_dump -p "$1") || { echo "$dump"; return 1; }
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  grep -qix 'kernel32.dll' <<<"$dlls" || { echo "no import from KERNEL32.dll listed: $dlls"; return 1; }
  foreign=$(grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|hid|setupapi|advapi32|shell32|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ws2_32|bcrypt|version|uxtheme)\.dll$' <<<"$dlls")
  [ -z "$foreign" ] || { echo "imports from: $foreign"; return 1; }
}

# The version resource carries the version as UTF-16 text, right after the
# FileVersion key (and its padding).
has_version_resource() {   # EXE
  local key utf16
  [ -s "$1" ] || { echo "$1 is missing or empty"; return 1; }
  key=$(printf '%s' "FileVersion" | sed -e 's/./&\\x00/g')
  utf16=$(printf '%s' "$version" | sed -e 's/[^.]/&\\x00/g' -e 's/\./\\.\\x00/g')
  grep -qaP "$key(\\x00)+$utf16" "$1"
}

no_build_paths() {   # FILE
  [ -r "$1" ] || { echo "$1 cannot be read"; return 1; }
  ! grep -qaF "$src" "$1" || { echo "$1 names $src"; return 1; }
}

for target in win32:pei-i386 win64:pei-x86-64; do
  width=${target%%:*} format=${target#*:}
  zip=$dist/${zip_name[$width]}
  unpacked=$work/$width
  check "$width zip holds exactly the dialog, vexa-update.exe and README.txt" \
    zip_holds_exactly "$zip" HalvexUserFirmwareUpdate.exe vexa-update.exe README.txt
  check "$width zip unpacks" unpacks_into "$zip" "$unpacked"
  check "$width README.txt has Windows line ends" lines_end_in_crlf "$unpacked/README.txt"
  check "$width README.txt names version $version" grep -qF "$version" "$unpacked/README.txt"
  for program in HalvexUserFirmwareUpdate.exe vexa-update.exe; do
    exe=$unpacked/$program
    check "$width $program: no debug sections" no_debug_sections "$exe"
    check "$width $program: machine $format" pe_format_is "$exe" "$format"
    check "$width $program: imports only system DLLs" imports_only_system_dlls "$exe"
    check "$width $program: no build paths inside" no_build_paths "$exe"
  done
  check "$width dialog is a GUI program" pe_subsystem_is "$unpacked/HalvexUserFirmwareUpdate.exe" "Windows GUI"
  check "$width dialog carries its version resource" has_version_resource "$unpacked/HalvexUserFirmwareUpdate.exe"
  check "$width vexa-update.exe is a console program" pe_subsystem_is "$unpacked/vexa-update.exe" "Windows CUI"
done

# The 64-bit one runs here, under Wine in a prefix of its own.
# No Mono or Gecko prompt in a fresh prefix, and no Wine call without an end.
export WINEPREFIX=$src/$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=(timeout 300 /usr/lib/wine/wine64)
prints_version() {   # RUNNER... BINARY
  local output
  output=$("$@" --version | tr -d '\r') || return 1
  [ "$output" = "vexa-update $version" ] || { echo "printed: $output"; return 1; }
}
# What an operator sees: the search, the connect, the write and the verdict,
# with the exit code of a success.
programs_simulated_recorder() {   # RUNNER... BINARY
  local output expected
  output=$("$@" --simulate program 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") || { echo "failed: $output"; return 1; }
  expected=$(printf '%s\n' "Searching for VEXA ... found SIM0001." "" "Connecting to VEXA ... passed." \
    "Programming TORVA Version...passed." "The update operation was successful!" "Please power cycle the device.")
  [ "$output" = "$expected" ] || { echo "printed:"; printf '%s\n' "$output"; return 1; }
}
"${wine64[@]}" wineboot -i >/dev/null 2>&1
check "win64 vexa-update.exe --version under Wine" prints_version "${wine64[@]}" "$work/win64/vexa-update.exe"
check "win64 vexa-update.exe --simulate program under Wine" \
  programs_simulated_recorder "${wine64[@]}" "$work/win64/vexa-update.exe"
/usr/lib/wine/wineserver -k 2>/dev/null
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

# --- Debian package -----------------------------------------------------------

deb=$dist/$deb_name
deb_files() {
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort
}
deb_holds_exactly() {
  diff <(deb_files) <(printf '%s\n' usr/bin/vexa-update usr/share/man/man1/vexa-update.1.gz \
    usr/share/bash-completion/completions/vexa-update \
    usr/lib/udev/rules.d/70-vexa-recorder.rules usr/share/doc/vexa-update/copyright \
    usr/share/doc/vexa-update/changelog.Debian.gz | sort)
}
deb_owned_by_root() {
  local listing
  listing=$(dpkg-deb -c "$deb") || { echo "dpkg-deb cannot list $deb"; return 1; }
  [ -n "$listing" ] || { echo "$deb lists nothing"; return 1; }
  ! printf '%s\n' "$listing" | awk '$2 != "root/root"' | grep .
}
deb_version_is() {
  local field
  field=$(dpkg-deb -f "$deb" Version)
  [ "${field%-*}" = "$version" ] || { echo "Version: $field"; return 1; }
}
# dpkg-shlibdeps' answer, as CPack asked it: the C and C++ runtimes at least.
deb_depends_on_its_libraries() {
  local field
  field=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6 (>= ' <<<"$field" && grep -q 'libstdc++6' <<<"$field" || { echo "Depends: $field"; return 1; }
}
lintian_has_no_errors() {
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
}
check "deb holds exactly vexa-update, its manual page, its bash completion, the udev rule, copyright and changelog" \
  deb_holds_exactly
check "deb entries belong to root" deb_owned_by_root
check "deb version is $version" deb_version_is
check "deb depends on the libraries vexa-update links" deb_depends_on_its_libraries
check "lintian reports no error" lintian_has_no_errors
echo "      lintian says:"; sed 's/^/        /' "$work/lintian.txt"

root=$work/deb-root
check "deb unpacks" dpkg-deb -x "$deb" "$root"
binary=$root/usr/bin/vexa-update
check "deb's vexa-update --version" prints_version "$binary"
check "deb's vexa-update --simulate program" programs_simulated_recorder "$binary"
check "deb's vexa-update has no build paths inside" no_build_paths "$binary"

manual=$root/usr/share/man/man1/vexa-update.1.gz
rendered=$work/vexa-update.1.txt
renders_cleanly() {
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >"$rendered") || return 1
  [ -s "$rendered" ] && [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
# The commands the program itself takes: each word of its --help that it
# answers with a usage line of its own. Found without the list package.sh
# wrote the manual page from, so the comparison below is not one by
# construction.
program_commands() {   # BINARY
  local word
  for word in $("$1" --help | tr -c 'a-z' '\n' | sort -u); do
    "$1" "$word" --help 2>/dev/null | grep -q "^Usage: vexa-update $word " && echo "$word"
  done
}
# One line of text per line of --help, blank lines and headings ("Options:")
# left out, "Usage: " dropped (the page's synopsis), spaces squeezed.
help_lines() {   # BINARY [COMMAND]
  "$@" --help | tr -d '\r' | grep -vE '^[[:space:]]*$|^[A-Za-z][A-Za-z ]*:[[:space:]]*$' |
    sed -e 's/^Usage: //' -e 's/[[:space:]]\{1,\}/ /g' -e 's/^ //' -e 's/ $//'
}
# The page as one line of words, as man shows it without wrapping or
# hyphenation, so that a line of --help is found whatever its layout.
manual_words() {
  LC_ALL=C MANWIDTH=1000 MANROFFOPT=-rHY=0 man -l "$manual" 2>/dev/null | tr -s '[:space:]' ' '
}
carries_help_of() {   # WORDS BINARY [COMMAND]
  local words=$1 line missing=(); shift
  while IFS= read -r line; do
    grep -qF -- "$line" <<<"$words" || missing+=("$line")
  done < <(help_lines "$@")
  [ ${#missing[@]} -eq 0 ] || { printf 'not in the manual page: %s\n' "${missing[@]}"; return 1; }
}
carries_the_programs_help() {
  local words commands command failures=0
  words=$(manual_words)
  [ -n "$words" ] || { echo "the manual page renders to nothing"; return 1; }
  [ -n "$(help_lines "$binary")" ] || { echo "vexa-update --help prints nothing"; return 1; }
  carries_help_of "$words" "$binary" || failures=1
  commands=$(program_commands "$binary")
  [ -n "$commands" ] || { echo "vexa-update takes no command"; return 1; }
  for command in $commands; do
    zcat "$manual" | grep -qx ".SS \"$command\"" || { echo "no section for the command $command"; failures=1; }
    carries_help_of "$words" "$binary" "$command" || failures=1
  done
  [ "$failures" -eq 0 ]
}
check "manual page renders with man -l, without warnings" renders_cleanly
check "manual page carries every line of vexa-update --help and of each command's --help" carries_the_programs_help
check "manual page carries version $version" grep -qF "$version" "$rendered"

check "deb's bash completion completes commands, options and files" \
  bash tests/packaging/bash-completion-test.sh "$root/usr/share/bash-completion/completions/vexa-update"

udev_rule_tags_recorder() {
  local rule=$root/usr/lib/udev/rules.d/70-vexa-recorder.rules
  grep -v '^#' "$rule" | grep 'ATTRS{idVendor}=="11b7"' | grep 'ATTRS{idProduct}=="2011"' | grep -q 'TAG+="uaccess"'
}
check "udev rule gives the logged-in user the recorder" udev_rule_tags_recorder

finish
