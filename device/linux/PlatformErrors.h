#pragma once
// The Windows error codes the hidraw provider reports, and how the errors of
// the Linux calls behind it map onto them.

#include <cerrno>
#include <cstdint>

#include "device/HidPlatform.h"

namespace vexa::hidraw {

inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorIoIncomplete = 996;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// HidP_GetCaps on data that is not the driver's parsed descriptor.
inline constexpr std::uint32_t kHidStatusInvalidPreparsedData = 0xC0110001;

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

}  // namespace vexa::hidraw
