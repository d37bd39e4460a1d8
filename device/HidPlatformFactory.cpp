#include "device/HidPlatformFactory.h"

// The one place that chooses a provider by platform.
#if defined(_WIN32)
#include "device/win32/Win32HidPlatform.h"
#elif defined(__linux__)
#include "device/linux/LinuxHidPlatform.h"
#else
#error "no HID provider for this platform yet"
#endif

namespace vexa {

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
#if defined(_WIN32)
  return std::make_unique<Win32HidPlatform>();
#elif defined(__linux__)
  return std::make_unique<LinuxHidPlatform>();
#endif
}

}  // namespace vexa
