#pragma once

#include <cstdint>

#include "device/HidPlatform.h"

namespace vexa {

// How OpenRecorderPath tries: an exclusive attempt first, or shared only.
// The values are the dialog's (1 and 0); a value that names neither opens
// shared, as any value other than 1 always has.
enum class OpenMode : std::int32_t { Shared = 0, ExclusiveFirst = 1 };

// Opens a device path found by the lookup for overlapped reading and writing
// and keeps the handle only when the interface's HID attributes name the
// recorder.
//
// An exclusive attempt refused with a sharing violation is followed at once
// by one shared attempt, so a caller asking for exclusive use may get a
// shared handle.
// lastError: the platform's code after the last open attempt (0 when it
// succeeded, also when the attributes then refuse the interface). 32 tells an
// interface held by another open from one that is absent or broken.
// Returns the handle, owned by the caller from then on, or kInvalidHandle.
PlatformHandle OpenRecorderPath(HidPlatform& hid, const char* path, std::uint32_t& lastError, OpenMode mode);

// The same with an exclusive open only, never a shared one: the caller is the
// interface's one writer, or gets kInvalidHandle with lastError 32 when
// another open holds it.
PlatformHandle OpenRecorderPathExclusively(HidPlatform& hid, const char* path, std::uint32_t& lastError);

}  // namespace vexa
