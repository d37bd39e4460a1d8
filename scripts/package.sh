#!/usr/bin/env bash
# Builds the release trees and writes what a user installs into the dist
# folder:
#   vexa-update-VERSION-win32.zip, vexa-update-VERSION-win64.zip
#     the dialog program, vexa-update.exe and README.txt for each width;
#   vexa-update_VERSION_amd64.deb
#     vexa-update, its manual page (from its own --help) and the udev rule;
#   SHA256SUMS.
# VERSION is read from the project() line of CMakeLists.txt. Two runs of one commit
# give byte-identical files, whatever the build folder.
#
# Usage: bash scripts/package.sh [--build-root DIR] [--dist DIR]
#   --build-root DIR  where the release trees go (default build; also VEXA_BUILD_ROOT)
#   --dist DIR        where the packages go (default dist; also VEXA_DIST)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/package-common.sh

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

build_root=${VEXA_BUILD_ROOT:-build}
dist=${VEXA_DIST:-dist}
while [ $# -gt 0 ]; do
  case $1 in
    --build-root) build_root=${2:?--build-root needs a folder}; shift 2 ;;
    --build-root=*) build_root=${1#*=}; shift ;;
    --dist) dist=${2:?--dist needs a folder}; shift 2 ;;
    --dist=*) dist=${1#*=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; usage >&2; exit 64 ;;
  esac
done

src=$PWD
mkdir -p "$build_root" "$dist"
build_root=$(cd "$build_root" && pwd)
dist=$(cd "$dist" && pwd)

version=$(vexa_version)
if [ -z "$version" ]; then
  echo "package.sh: no version in the project() line of CMakeLists.txt" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=$(vexa_source_date_epoch)
export SOURCE_DATE_EPOCH
# Zip entries carry local time, and sort order follows the locale.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs=2

bash scripts/install-deps.sh || { echo "package.sh: installing dependencies failed" >&2; exit 1; }

# --- release builds -------------------------------------------------------

# Neither the source folder nor the build folder may show in a binary or its
# symbols; the later map wins where both match.
prefix_maps() { echo "-ffile-prefix-map=$src=. -ffile-prefix-map=$1=build"; }

# configure_and_build TREE "CXXFLAGS" "LDFLAGS" TARGET... [-- CMAKE ARGS]
configure_and_build() {
  local tree=$1 cxxflags=$2 ldflags=$3; shift 3
  local -a targets=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "=== release build: $tree"
  mkdir -p "$tree"
  # --fresh: the flags come from the environment, which only a first
  # configure reads. A unity build compiles each library's sources as a few
  # combined files: the header-only JSON and option libraries are parsed and
  # their templates optimised once per batch instead of once per source,
  # which halves a release build.
  CXXFLAGS=$cxxflags LDFLAGS=$ldflags \
    cmake --fresh -G Ninja -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_UNITY_BUILD=ON "${cmake_args[@]}" \
      >"$tree.configure.log" 2>&1 || { cat "$tree.configure.log" >&2; return 1; }
  cmake --build "$tree" -j "$jobs" --target "${targets[@]}"
}

build_linux() {
  local tree=$build_root/release-linux
  local hardening=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
  configure_and_build "$tree" \
    "$("${hardening[@]}" CPPFLAGS) $("${hardening[@]}" CXXFLAGS) $(prefix_maps "$tree")" \
    "$("${hardening[@]}" LDFLAGS)" \
    vexa-update
}

# The linker and the resource compiler would otherwise stamp the build time.
build_windows() {
  local width=$1 toolchain=$2
  local tree=$build_root/release-$width
  configure_and_build "$tree" "$(prefix_maps "$tree")" "-Wl,--no-insert-timestamp" \
    HalvexUserFirmwareUpdate vexa-update -- -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain"
}

# split_symbols OBJCOPY BINARY TREE: the shipped copy without symbols in
# TREE/stage, its symbols in TREE/symbols, linked by name and checksum.
split_symbols() {
  local objcopy=$1 binary=$2 tree=$3
  local name symbols
  name=$(basename "$binary")
  symbols=$tree/symbols/$name.debug
  mkdir -p "$tree/stage" "$tree/symbols"
  "$objcopy" --only-keep-debug "$binary" "$symbols"
  chmod 0644 "$symbols"
  "$objcopy" --strip-all --remove-section=.comment \
    --add-gnu-debuglink="$symbols" "$binary" "$tree/stage/$name"
}

build_linux
build_windows win32 toolchain-mingw-i686.cmake
build_windows win64 toolchain-mingw-x86_64.cmake

split_symbols objcopy "$build_root/release-linux/cli/vexa-update" "$build_root/release-linux"
for target in win32:i686 win64:x86_64; do
  width=${target%%:*} arch=${target#*:}
  tree=$build_root/release-$width
  for binary in "$tree/app/HalvexUserFirmwareUpdate.exe" "$tree/cli/vexa-update.exe"; do
    split_symbols "$arch-w64-mingw32-objcopy" "$binary" "$tree"
  done
done

# --- packages -------------------------------------------------------------

package_id=$(sed -n 's/^#define VEXA_PACKAGE_IDENTIFIER "\(.*\)"$/\1/p' programming/PackageIdentity.h.in)
# The Debian revision counts packagings of one upstream version.
deb_version=$version-1
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control.in)
staging=$build_root/package
rm -rf "$staging"
mkdir -p "$staging"

# fill_template FILE: the template with every placeholder replaced.
fill_template() {
  sed -e "s|@VERSION@|$version|g" -e "s|@DEB_VERSION@|$deb_version|g" \
      -e "s|@PACKAGE_ID@|$package_id|g" -e "s|@MAINTAINER@|$maintainer|g" \
      -e "s|@DATE@|$(date -R -d "@$SOURCE_DATE_EPOCH")|g" -e "s|@YEAR@|$(date -u +%Y -d "@$SOURCE_DATE_EPOCH")|g" "$1"
}

# Every entry gets the commit's time, so the build's time shows nowhere.
stamp_tree() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

# make_zip WIDTH PLATFORM_TEXT
make_zip() {
  local width=$1 platform=$2
  local folder=$staging/$width
  local zip
  zip=$dist/$(vexa_zip_name "$version" "$width")
  mkdir -p "$folder"
  install -m 0755 "$build_root/release-$width/stage/HalvexUserFirmwareUpdate.exe" \
                  "$build_root/release-$width/stage/vexa-update.exe" "$folder/"
  fill_template packaging/windows/README.txt.in | sed -e "s|@PLATFORM@|$platform|g" -e 's/$/\r/' \
    >"$folder/README.txt"
  chmod 0644 "$folder/README.txt"
  stamp_tree "$folder"
  rm -f "$zip"
  # -X: no owner or extra time fields; names in a fixed order.
  (cd "$folder" && zip -q -X -D -9 "$zip" HalvexUserFirmwareUpdate.exe vexa-update.exe README.txt)
  echo "=== wrote $zip"
}

# The manual page: help2man reads the program's own --help and --version;
# each command's --help becomes a subsection of COMMANDS.
write_manual_page() {
  local binary=$1 out=$2
  local commands_include=$staging/commands.h2m
  {
    echo '[COMMANDS]'
    local command
    for command in $(vexa_commands "$binary"); do
      echo ".SS \"$command\""
      echo '.nf'
      "$binary" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\([.'\/[]\)/\\\\\&\1/"
      echo '.fi'
    done
  } >"$commands_include"
  help2man --no-info --section=1 --include=packaging/man/vexa-update.h2m \
    --include="$commands_include" "$binary" >"$staging/vexa-update.1"
  gzip -9 -n -c "$staging/vexa-update.1" >"$out"
}

# What the binary links against, as dpkg-shlibdeps works it out; it wants
# to run inside a Debian source tree.
shared_library_depends() {
  local binary=$1 tree=$staging/shlibdeps
  mkdir -p "$tree/debian"
  printf 'Source: vexa-update\n\nPackage: vexa-update\nArchitecture: amd64\n' >"$tree/debian/control"
  (cd "$tree" && dpkg-shlibdeps -O "$binary") | sed -n 's/^shlibs:Depends=//p'
}

# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per folder, whatever file system the build ran on.
installed_size() {
  find "$1" -path "$1/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
    awk '$1 == "f" { total += int(($2 + 1023) / 1024) } $1 != "f" { total += 1 } END { print total }'
}

make_deb() {
  local root=$staging/deb
  local deb doc=$root/usr/share/doc/vexa-update
  deb=$dist/$(vexa_deb_name "$version")
  install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" \
    "$root/usr/lib/udev/rules.d" "$doc"
  install -m 0755 "$build_root/release-linux/stage/vexa-update" "$root/usr/bin/"
  write_manual_page "$root/usr/bin/vexa-update" "$root/usr/share/man/man1/vexa-update.1.gz"
  install -m 0644 packaging/udev/70-vexa-recorder.rules "$root/usr/lib/udev/rules.d/"
  fill_template packaging/debian/copyright.in >"$doc/copyright"
  fill_template packaging/debian/changelog.in | gzip -9 -n >"$doc/changelog.Debian.gz"
  chmod 0644 "$root/usr/share/man/man1/vexa-update.1.gz" "$doc/copyright" "$doc/changelog.Debian.gz"

  local depends size
  depends=$(shared_library_depends "$root/usr/bin/vexa-update")
  size=$(installed_size "$root")
  fill_template packaging/debian/control.in |
    sed -e "s|@DEPENDS@|$depends|" -e "s|@INSTALLED_SIZE@|$size|" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  stamp_tree "$root"
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  echo "=== wrote $deb"
}

make_zip win32 "Windows (32-bit)"
make_zip win64 "Windows (64-bit)"
make_deb
artefacts=("$(vexa_zip_name "$version" win32)" "$(vexa_zip_name "$version" win64)" "$(vexa_deb_name "$version")")
(cd "$dist" && sha256sum "${artefacts[@]}" >SHA256SUMS)
echo "=== wrote $dist/SHA256SUMS"
