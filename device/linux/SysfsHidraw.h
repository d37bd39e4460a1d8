#pragma once
// What sysfs tells about hidraw nodes.
//
// <sysfs>/class/hidraw/hidrawN/device leads to the HID device, whose uevent
// holds the ids (HID_ID) and the serial number (HID_UNIQ, at most 63 bytes)
// and beside which lies its report_descriptor. On USB, the directory above
// the HID device is the USB interface (bInterfaceNumber) and the one above
// that the USB device (bNumInterfaces, and serial: the whole serial number),
// whose directory is named for the port it is plugged into ("1-1.2").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/linux/ReportDescriptor.h"

namespace vexa::hidraw {

struct HidrawNode {
  unsigned number = 0;  // the N of hidrawN
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serial;           // UTF-8 as the kernel gives it: the USB device's serial, else HID_UNIQ; may be empty
  int interfaceNumber = -1;     // -1: not on a USB interface
  unsigned interfaceCount = 1;  // interfaces of the USB device it belongs to
  std::filesystem::path hidDevice;  // the HID device's sysfs directory
  // The USB device's directory name, its bus and port chain ("1-1.2"), as
  // sysfs gives it; empty when the node is not on a USB interface.
  std::string port;
  // The USB device as this enumeration of it is numbered, "busnum/devnum"
  // ("1/5"): the kernel gives a device plugged in again a new devnum. Empty
  // when the node is not on a USB interface or sysfs does not say.
  std::string usbDevice;
};

// The hidraw nodes that name a HID device with ids, hidraw2 before hidraw10.
// A node whose uevent gives no readable HID_ID is left out: Windows lists no
// HID interface without ids either. No hidraw class (module not loaded) is an
// empty list.
std::vector<HidrawNode> ListHidrawNodes(const std::filesystem::path& sysfsRoot);

// One node, read afresh; nothing when it is gone or has no ids.
std::optional<HidrawNode> ReadHidrawNode(const std::filesystem::path& sysfsRoot, unsigned number);

// The report lengths of the node's report descriptor; nothing when it
// cannot be read or does not parse.
std::optional<ReportLengths> ReadReportLengths(const HidrawNode& node);

// A whole small file (sysfs attributes, uevent, report_descriptor); nothing
// when it cannot be read, is larger than maxBytes, or is not a regular file.
// Never waits: a FIFO in its place is refused, not read.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace vexa::hidraw
