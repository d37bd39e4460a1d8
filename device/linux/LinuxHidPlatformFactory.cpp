/*
 * Makes the hidraw provider the system's HidPlatform.
 */
#include "device/HidPlatformFactory.h"
#include "device/linux/LinuxHidPlatform.h"

namespace vexa {

// No arguments, so the roots are /sys and /dev.
std::unique_ptr<HidPlatform> CreateSystemHidPlatform() { return std::make_unique<LinuxHidPlatform>(); }

}  // namespace vexa
