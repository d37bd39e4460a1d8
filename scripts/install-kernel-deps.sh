#!/usr/bin/env bash
# Installs the Debian packages the kernel test run needs, and only those that
# are missing: QEMU, busybox for the initramfs, kmod to resolve the modules,
# udev for the rule's test inside the guest, and 32-bit Wine (Debian's i386
# multiarch wine32 beside the wine64 of scripts/install-deps.sh): the guest,
# whose kernel runs 32-bit code, runs 32-bit Windows programs in every run.
# Waits up to ten minutes for another install's lock.
set -euo pipefail
. "$(dirname "$0")/apt-lock.sh"

packages=(qemu-system-x86 busybox-static kmod cpio udev wine64 wine32:i386 libwine:i386 wine)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# wine32 is an i386 package: the architecture must be known to dpkg before
# the package lists can name it.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

echo "Installing: ${missing[*]}"
apt_with_lock_wait update -q
apt_with_lock_wait install -y -q --no-install-recommends "${missing[@]}"
