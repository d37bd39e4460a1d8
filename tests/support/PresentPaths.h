#pragma once

#include <string>
#include <vector>

#include "device/HidPlatform.h"

namespace vexa {

// The device paths a provider presents now, in member-index order, read
// through the seam as the lookup reads them.
std::vector<std::string> PresentPaths(HidPlatform& hid);

}  // namespace vexa
