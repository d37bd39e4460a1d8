#pragma once

#include "device/HidPlatform.h"

namespace vexa {

// Owns one handle from the seam, a device or an event alike: both are let go
// with CloseHandle. A failed open gives kInvalidHandle and a failed event 0;
// the guard owns neither.
class ScopedHandle {
 public:
  ScopedHandle(HidPlatform& hid, PlatformHandle handle) : hid_(hid), handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) hid_.CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != kInvalidHandle && handle_ != 0; }
  PlatformHandle get() const { return handle_; }

  // Hands the handle over to the caller, who closes it from then on.
  PlatformHandle release() {
    const PlatformHandle handle = handle_;
    handle_ = kInvalidHandle;
    return handle;
  }

 private:
  HidPlatform& hid_;
  PlatformHandle handle_;
};

}  // namespace vexa
