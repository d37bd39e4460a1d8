#!/usr/bin/env bash
# Builds the release trees, makes each one's package with CPack (what goes in
# is in packaging/CMakeLists.txt) and writes them into the dist folder:
#   vexa-update-VERSION-win32.zip, vexa-update-VERSION-win64.zip
#     the dialog program, vexa-update.exe and README.txt for each width;
#   vexa-update_VERSION_amd64.deb
#     vexa-update, its manual page (from its own --help), its bash
#     completion, the udev rule, the copyright and the changelog;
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

# --- release builds and their packages ------------------------------------

# Neither the source folder nor the build folder may show in a binary or its
# symbols; the later map wins where both match.
prefix_maps() { echo "-ffile-prefix-map=$src=. -ffile-prefix-map=$1=build"; }

# package TREE "CXXFLAGS" "LDFLAGS" [CMAKE ARGS...]: configures and builds the
# release tree, then CPack makes its package (packaging/CMakeLists.txt says
# what goes in) and it is copied to the dist folder. The stripped programs'
# symbols stay in TREE/packages/symbols.
package() {
  local tree=$1 cxxflags=$2 ldflags=$3; shift 3
  echo "=== release build: $tree"
  mkdir -p "$tree"
  # --fresh: the flags come from the environment, which only a first
  # configure reads. A unity build compiles each library's sources as a few
  # combined files: the header-only JSON and option libraries are parsed and
  # their templates optimised once per batch instead of once per source,
  # which halves a release build.
  CXXFLAGS=$cxxflags LDFLAGS=$ldflags \
    cmake --fresh -G Ninja -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_UNITY_BUILD=ON "$@" \
      >"$tree.configure.log" 2>&1 || { cat "$tree.configure.log" >&2; return 1; }
  # What the packages hold, and nothing else (no test programs).
  cmake --build "$tree" -j "$jobs" --target vexa_package_contents
  rm -rf "$tree/packages"
  (cd "$tree" && cpack -B "$tree/packages" >"$tree/cpack.log" 2>&1) || { cat "$tree/cpack.log" >&2; return 1; }
  local name
  name=$(vexa_package_name "$tree") || { echo "package.sh: $tree names no package" >&2; return 1; }
  [ -f "$tree/packages/$name" ] || { echo "package.sh: CPack did not make $name:" $(ls "$tree/packages") >&2; return 1; }
  cp "$tree/packages/$name" "$dist/"
  artefacts+=("$name")
  echo "=== wrote $dist/$name"
}

package_linux() {
  local tree=$build_root/release-linux
  local hardening=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
  package "$tree" \
    "$("${hardening[@]}" CPPFLAGS) $("${hardening[@]}" CXXFLAGS) $(prefix_maps "$tree")" \
    "$("${hardening[@]}" LDFLAGS)"
}

# The linker and the resource compiler would otherwise stamp the build time.
package_windows() {
  local width=$1 toolchain=$2
  local tree=$build_root/release-$width
  package "$tree" "$(prefix_maps "$tree")" "-Wl,--no-insert-timestamp" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain"
}

artefacts=()
package_windows win32 toolchain-mingw-i686.cmake
package_windows win64 toolchain-mingw-x86_64.cmake
package_linux
(cd "$dist" && sha256sum "${artefacts[@]}" >SHA256SUMS)
echo "=== wrote $dist/SHA256SUMS"
