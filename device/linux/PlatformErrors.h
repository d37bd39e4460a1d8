#pragma once
// How the errors of the Linux calls behind the hidraw provider map onto the
// platform's error codes, and the overlapped block's status words.

#include <cerrno>
#include <cstdint>

#include "device/HidPlatform.h"

namespace vexa::hidraw {

// What the overlapped block's status word holds, as the platform's does.
inline constexpr std::uintptr_t kStatusPending = 0x103;
inline constexpr std::uintptr_t kStatusSuccess = 0;
inline constexpr std::uintptr_t kStatusCancelled = 0xC0000120;
inline constexpr std::uintptr_t kStatusUnsuccessful = 0xC0000001;

inline std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENODEV:
    case ENXIO: return kErrorDeviceNotConnected;
    case ENOSPC: return kErrorDiskFull;
    case EINVAL: return kErrorInvalidParameter;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorGenFailure;
  }
}

// What an open of a node says, in the three meanings a caller tells apart:
// absent (the node is gone, or its device left it behind: 2), refused to this
// user (5), and anything else. Held (32) comes from the lock, not the open.
inline std::uint32_t OpenErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return kErrorFileNotFound;
    default: return ErrorFromErrno(error);
  }
}

}  // namespace vexa::hidraw
