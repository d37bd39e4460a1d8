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

// The dialog's byte values: 0 for a recorder, 0xFF for anything else.
enum class LookupResult : std::uint8_t { Found = 0, Refused = 0xFF };
// Only the first this-many present HID interfaces are ever examined.
inline constexpr std::uint32_t kMaxMemberIndex = kDialogExaminedInterfaces;

// Tells whether the present HID interface at memberIndex is one of the
// recorder's. On LookupResult::Found, pathOut holds its NUL-terminated device path;
// on LookupResult::Refused, pathOut is untouched. Enumerates afresh on every call
// and releases everything it took.
LookupResult LookupRecorderPath(HidPlatform& hid, std::uint32_t memberIndex, DevicePathBuffer& pathOut);

}  // namespace vexa
