#pragma once

#include <memory>
#include <string>

#include "device/HidPlatform.h"

namespace vexa {

// The devices this program works on: the system's HID services in the
// shipped program, the simulated bus in the demo. Null, with `problem` set,
// when they cannot be had.
std::unique_ptr<HidPlatform> CreateProgramHidPlatform(std::string& problem);

}  // namespace vexa
