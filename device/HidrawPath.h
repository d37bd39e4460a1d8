#pragma once
// Paths in the Windows layout that name a hidraw node, written and read in
// one place: a Linux recording's node replays on the simulated bus under such
// a path (device/sim/DeviceRecording.h), so that the dialog's rules hold on
// the replay, and the devices over the seam read the node back out of it
// (programming/SeamDevices.h). Recordings made before version 3 hold them as
// their paths.
//
// \\?\hid#vid_11b7&pid_2011&mi_01#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}
// The ids start at character 8 in lower-case hex as on Windows, and the
// interface marker follows them only on a USB device of several interfaces,
// so that the lookup's match text and the scan's reading of characters 26
// and 30 hold unchanged. The instance part names the node.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

struct HidrawPathParts {
  unsigned node = 0;  // the N of hidrawN
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceMarker = -1;  // -1: no "&mi_" marker; else the USB interface number (one byte)
};

std::string FormatHidrawPath(const HidrawPathParts& parts);

// "hidrawN", the name the kernel gives node N, in /dev and in sysfs.
std::string HidrawNodeName(unsigned node);

// The N of "hidrawN" as the kernel names nodes (at most nine digits, no
// leading zero); nothing for any other name.
std::optional<unsigned> HidrawNumberOfName(std::string_view name);

// The N of the node a path in the provider's layout names; nothing when the
// path is not in that layout.
std::optional<unsigned> HidrawNumberInPath(std::string_view path);

}  // namespace vexa
