#!/usr/bin/env bash
# Installs the Debian packages the kernel test run needs, and only those that
# are missing: QEMU, busybox for the initramfs, kmod to resolve the modules,
# udev for the rule's test inside the guest.
set -euo pipefail

packages=(qemu-system-x86 busybox-static kmod cpio udev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
