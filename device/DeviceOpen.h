#pragma once

#include <cstdint>

#include "device/HidPlatform.h"

namespace vexa {

// Opens a device path found by the lookup for overlapped reading and writing
// and keeps the handle only when the interface's HID attributes name the
// recorder.
//
// exclusive: 1 asks for an exclusive first attempt; any other value opens
// shared. An attempt refused with a sharing violation is followed at once by
// one shared attempt, so a caller asking for exclusive use may get a shared
// handle.
// lastError: the platform's code after the last open attempt (0 when it
// succeeded, also when the attributes then refuse the interface). 32 tells an
// interface held by another open from one that is absent or broken.
// Returns the handle, owned by the caller from then on, or kInvalidHandle.
PlatformHandle OpenRecorderPath(HidPlatform& hid, const char* path, std::uint32_t& lastError,
                                std::int32_t exclusive);

}  // namespace vexa
