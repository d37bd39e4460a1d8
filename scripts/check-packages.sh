#!/usr/bin/env bash
# Checks the release packages as a user would meet them. Runs
# scripts/package.sh twice, in two build folders, and checks:
#   - the Windows zips: exactly the dialog program, vexa-update.exe and a
#     README.txt with Windows line ends; release builds (no debug sections),
#     the right machine and subsystem, imports from system DLLs only; the
#     64-bit vexa-update.exe runs under Wine;
#   - the Debian package: its files, lintian (no errors), its vexa-update
#     runs, its manual page renders and names every command of --help;
#   - both runs gave byte-identical packages, and SHA256SUMS holds.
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

zip_names=("$(vexa_zip_name "$version" win32)" "$(vexa_zip_name "$version" win64)")
deb_name=$(vexa_deb_name "$version")
for name in "${zip_names[@]}" "$deb_name"; do
  if [ ! -f "$dist/$name" ]; then
    check "$dist/$name exists" false
    finish
  fi
done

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
  local zip=$1; shift
  diff <(unzip -Z1 "$zip" | sort) <(printf '%s\n' "$@" | sort)
}

lines_end_in_crlf() {   # FILE
  [ -s "$1" ] && ! grep -q $'[^\r]$\|^$' "$1"
}

no_debug_sections() {   # EXE
  local sections
  sections=$(x86_64-w64-mingw32-objdump -h "$1" | awk '$2 ~ /^\.(debug|zdebug)/ {print $2}')
  [ -z "$sections" ] || { echo "debug sections: $sections"; return 1; }
}

pe_format_is() {   # EXE FORMAT
  local found
  found=$(x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p')
  [ "$found" = "$2" ] || { echo "file format: $found"; return 1; }
}

pe_subsystem_is() {   # EXE "Windows GUI"|"Windows CUI"
  local found
  found=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem.*(\(.*\))$/\1/p')
  [ "$found" = "$2" ] || { echo "subsystem: $found"; return 1; }
}

# The DLLs every Windows has; a runtime DLL from the compiler is not one.
imports_only_system_dlls() {   # EXE
  local foreign
  foreign=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|hid|setupapi|advapi32|shell32|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ws2_32|bcrypt|version|uxtheme)\.dll$')
  [ -z "$foreign" ] || { echo "imports from: $foreign"; return 1; }
}

# The version resource carries the version as UTF-16 text, right after the
# FileVersion key (and its padding).
has_version_resource() {   # EXE
  local key utf16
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
  zip=$dist/$(vexa_zip_name "$version" "$width")
  unpacked=$work/$width
  mkdir -p "$unpacked"
  check "$width zip holds exactly the dialog, vexa-update.exe and README.txt" \
    zip_holds_exactly "$zip" HalvexUserFirmwareUpdate.exe vexa-update.exe README.txt
  unzip -q -o "$zip" -d "$unpacked"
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
programs_simulated_recorder() {   # RUNNER... BINARY
  "$@" --simulate program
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
lintian_has_no_errors() {
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
}
check "deb holds exactly vexa-update, its manual page, the udev rule, copyright and changelog" deb_holds_exactly
check "deb entries belong to root" deb_owned_by_root
check "deb version is $version" deb_version_is
check "lintian reports no error" lintian_has_no_errors
echo "      lintian says:"; sed 's/^/        /' "$work/lintian.txt"

root=$work/deb-root
dpkg-deb -x "$deb" "$root"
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
names_every_command() {
  local commands command missing=()
  commands=$(vexa_commands "$binary")
  [ -n "$commands" ] || { echo "vexa-update --help names no command"; return 1; }
  for command in $commands; do
    grep -qw -- "$command" "$rendered" || missing+=("$command")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "not in the manual page: ${missing[*]}"; return 1; }
}
check "manual page renders with man -l, without warnings" renders_cleanly
check "manual page names every command of vexa-update --help" names_every_command
check "manual page carries version $version" grep -qF "$version" "$rendered"

udev_rule_tags_recorder() {
  local rule=$root/usr/lib/udev/rules.d/70-vexa-recorder.rules
  grep -v '^#' "$rule" | grep 'ATTRS{idVendor}=="11b7"' | grep 'ATTRS{idProduct}=="2011"' | grep -q 'TAG+="uaccess"'
}
check "udev rule gives the logged-in user the recorder" udev_rule_tags_recorder

finish
