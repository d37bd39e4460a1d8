#pragma once
// One of the dialog's fixed rules (device/dialog/): operators and field
// procedures rely on what the dialog counts, shows and programs, so this
// never changes, odd parts included; docs/record-and-rules.md states each
// rule and why. The command line has its own rules (device/RecorderInventory.h)
// and the build keeps it from including this folder.
//
// The lookup: whether the HID interface at one member index is a recorder's.

#include <cstdint>

#include "device/HidPlatform.h"
#include "device/Recorder.h"

namespace vexa {

inline constexpr std::uint8_t kLookupFound = 0;
inline constexpr std::uint8_t kLookupRefused = 0xFF;
// Only the first this-many present HID interfaces are ever examined.
inline constexpr std::uint32_t kMaxMemberIndex = 128;

// Tells whether the present HID interface at memberIndex is one of the
// recorder's. On kLookupFound, pathOut holds its NUL-terminated device path;
// on kLookupRefused, pathOut is untouched. Enumerates afresh on every call
// and releases everything it took.
std::uint8_t LookupRecorderPath(HidPlatform& hid, std::uint32_t memberIndex,
                                DevicePathBuffer& pathOut);

}  // namespace vexa
