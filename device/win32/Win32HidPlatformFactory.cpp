/*
 * Ties the factory's declaration to the Win32 implementation; the caller owns the result.
 */
#include "device/HidPlatformFactory.h"
#include "device/win32/Win32HidPlatform.h"

namespace vexa {

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() { return std::make_unique<Win32HidPlatform>(); }

}  // namespace vexa
