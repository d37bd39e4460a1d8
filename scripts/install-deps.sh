#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and only those
# that are missing. Safe to run again; needs root (or sudo) on a fresh machine.
# Waits up to ten minutes for another install's lock.
set -euo pipefail
. "$(dirname "$0")/apt-lock.sh"

packages=(
  cmake g++ make ninja-build
  googletest libgtest-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  # the Windows test trees' linker and archiver (VEXA_MINGW_LLVM_TOOLS in CMakeLists.txt)
  lld llvm
  libcli11-dev nlohmann-json3-dev
  wine64 xvfb xauth
  libbenchmark-dev
  # the fuzz tree (preset "fuzz"): clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # release packages (CPack; its shared-library dependencies need dpkg-shlibdeps
  # and file) and their checks (scripts/package.sh, check-packages.sh)
  dpkg-dev file help2man lintian man-db groff-base zip unzip
  # the README's screenshot (scripts/screenshot.sh)
  x11-apps imagemagick
  # program --each's station board, tested in a real terminal (tests/cli/board-test.sh)
  tmux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_with_lock_wait update -q
apt_with_lock_wait install -y -q --no-install-recommends "${missing[@]}"
