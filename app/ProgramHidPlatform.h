#pragma once

#include <memory>

#include "device/HidPlatform.h"

namespace vexa {

// The devices this program works on: the system's HID services in the
// shipped program, the simulated bus in the demo. Null when they cannot be
// had; the demo has then said why.
std::unique_ptr<HidPlatform> CreateProgramHidPlatform();

}  // namespace vexa
