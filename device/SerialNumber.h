#pragma once
// The recorder's serial number as the device reported it, for the command
// line's inventory. (The dialog's 8-bit serial text is
// device/dialog/SerialText.h.)

#include <cstddef>
#include <string>

#include "device/HidPlatform.h"

namespace vexa {

// A USB string descriptor holds at most 126 UTF-16 units.
inline constexpr std::size_t kFullSerialUnits = 126;

// Reads the whole serial number of an open interface as the device reported
// it, up to its terminator or 126 units. False when the platform cannot give
// it; serial is then left as it was.
bool ReadFullSerial(HidPlatform& hid, PlatformHandle device, std::u16string& serial);

}  // namespace vexa
