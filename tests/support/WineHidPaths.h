#pragma once
// Wine presents two HID interfaces of its own (a virtual mouse and keyboard,
// vendor 0x845E), a few seconds after its services have started.

#include <cstddef>
#include <string>
#include <vector>

#include "device/HidPlatform.h"
#include "tests/support/PresentPaths.h"

namespace vexa {

// Waits for at least `atLeast` interfaces to appear, up to 60 s: a cold
// start of Wine's services takes seconds, and more in the emulated guest.
std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast);

}  // namespace vexa
