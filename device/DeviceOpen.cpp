/*
 * Opens a HID path and hands over the handle only if its vendor and product ids are the
 * recorder's. Both entry points pass the result of OpenAttempt to KeptWhenRecorder; they differ in
 * whether a shared open is allowed.
 */
#include "device/DeviceOpen.h"

#include "device/Recorder.h"
#include "device/ScopedHandle.h"

namespace vexa {
namespace {

PlatformHandle OpenAttempt(HidPlatform& hid, const char* path, ShareMode share, std::uint32_t& lastError) {
  const PlatformHandle handle = hid.OpenDevice(path, share);
  // Read at once, because a later platform call, such as the attribute query, may replace the
  // code.
  lastError = hid.LastError();
  return handle;
}

bool NamesRecorder(HidPlatform& hid, PlatformHandle device) {
  HidAttributes attributes;
  attributes.size = sizeof attributes;
  if (!hid.GetAttributes(device, attributes)) return false;
  return attributes.vendorId == RecorderVendorId && attributes.productId == RecorderProductId;
}

// Keeps the handle only when its attributes name the recorder.
PlatformHandle KeptWhenRecorder(HidPlatform& hid, PlatformHandle handle) {
  // Closes the handle on a mismatch; release below passes ownership on instead.
  ScopedHandle device(hid, handle);
  if (!device.valid()) return kInvalidHandle;
  if (!NamesRecorder(hid, device.get())) return kInvalidHandle;
  return device.release();
}

}  // namespace

PlatformHandle OpenRecorderPath(HidPlatform& hid, const char* path, std::uint32_t& lastError, OpenMode mode) {
  const ShareMode first = mode == OpenMode::ExclusiveFirst ? ShareMode::Exclusive : ShareMode::Shared;
  PlatformHandle handle = OpenAttempt(hid, path, first, lastError);
  // Only a sharing violation earns a second attempt, and lastError then tells of that one.
  if (handle == kInvalidHandle && lastError == kErrorSharingViolation) {
    handle = OpenAttempt(hid, path, ShareMode::Shared, lastError);
  }
  return KeptWhenRecorder(hid, handle);
}

PlatformHandle OpenRecorderPathExclusively(HidPlatform& hid, const char* path, std::uint32_t& lastError) {
  return KeptWhenRecorder(hid, OpenAttempt(hid, path, ShareMode::Exclusive, lastError));
}

}  // namespace vexa
