#pragma once
// What the system relies on the recorder to present.

#include <cstddef>
#include <cstdint>

namespace vexa {

// USB identity reported by the HID attributes of every recorder interface.
inline constexpr std::uint16_t RecorderVendorId = 0x11B7;
inline constexpr std::uint16_t RecorderProductId = 0x2011;

// Callers hold device paths in buffers of this many bytes, terminator included.
inline constexpr std::size_t kDevicePathBufferSize = 260;
using DevicePathBuffer = char[kDevicePathBufferSize];

// Windows device paths carry the ids at a fixed place:
//   \\?\hid#vid_11b7&pid_2011&mi_01#...
// On a recorder of several interfaces the ids are followed by the interface
// marker, so character 26 is 'm' and the interface number starts at 30.
inline constexpr std::size_t kInterfaceMarkerIndex = 26;
inline constexpr std::size_t kInterfaceNumberIndex = 30;

// Serial numbers are read into 80 bytes: at most 39 UTF-16 units and a terminator.
inline constexpr std::size_t kSerialReadBytes = 80;
inline constexpr std::size_t kSerialTextBytes = 40;

// The dialog program examines only the first this-many present HID
// interfaces (its walk by member index, device/dialog/); the command line's
// diagnose says which interfaces that walk reaches.
inline constexpr std::uint32_t kDialogExaminedInterfaces = 128;

// Every output report begins with this report id; the byte after it counts
// the payload bytes that follow.
inline constexpr std::uint8_t kOutputReportId = 0x3F;

}  // namespace vexa
