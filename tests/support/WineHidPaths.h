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

// Waits, as above, for Wine's own two interfaces (vendor 0x845E) and gives
// only those: another interface that came first must not stand in for them.
std::vector<std::string> WaitForWinesOwnPaths(HidPlatform& hid);

// Every path present now, one a line, for a failure's message: whether Wine
// showed none at all or only others tells a slow start from a lost one.
std::string DescribePresentPaths(HidPlatform& hid);

}  // namespace vexa
