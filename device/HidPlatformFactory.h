#pragma once

#include <memory>

#include "device/HidPlatform.h"

namespace vexa {

// The device seam over this platform's own HID services.
std::unique_ptr<HidPlatform> CreateSystemHidPlatform();

}  // namespace vexa
