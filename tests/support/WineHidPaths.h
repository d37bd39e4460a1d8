#pragma once
// Wine presents two HID interfaces of its own (a virtual mouse and keyboard,
// vendor 0x845E), a few seconds after its services have started.

#include <cstddef>
#include <string>
#include <vector>

#include "device/HidPlatform.h"

namespace vexa {

// The device paths the platform presents now, read through the seam.
std::vector<std::string> PresentPaths(HidPlatform& hid);

// Waits up to 30 s for at least `atLeast` interfaces to appear.
std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast);

}  // namespace vexa
