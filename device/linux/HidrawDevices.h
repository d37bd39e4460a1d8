#pragma once
// The command line's devices on Linux, in Linux's own terms: the nodes of
// <sysfs>/class/hidraw, each named by its own path (<dev>/hidrawN), its ids,
// serial number (the USB device's serial attribute, whole), USB interface,
// USB device (busnum/devnum) and port (the USB device's directory name,
// "1-1.2") read from sysfs, its report lengths from its report descriptor.
// Exclusivity is flock's; a write is a plain write() on a thread of its own,
// so that a recorder the kernel waits on holds the caller no longer than its
// timeout; errors keep their errno.
//
// Both roots can be moved so that tests can lay out a tree of their own.

#include <filesystem>
#include <memory>

#include "device/HidDevices.h"

namespace vexa {

class HidrawDevices final : public HidDevices {
 public:
  explicit HidrawDevices(std::filesystem::path sysfsRoot = "/sys", std::filesystem::path devRoot = "/dev");

  HidEnumeration Enumerate(const std::atomic<bool>* stop, const PortChoice& examined = {}) override;
  HidOpenResult OpenExclusive(const HidInterfaceFacts& facts) override;

 private:
  const std::filesystem::path sysfsRoot_;
  const std::filesystem::path devRoot_;
};

}  // namespace vexa
