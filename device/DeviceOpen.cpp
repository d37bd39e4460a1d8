#include "device/DeviceOpen.h"

#include "device/Recorder.h"
#include "device/ScopedHandle.h"

namespace vexa {
namespace {

PlatformHandle OpenAttempt(HidPlatform& hid, const char* path, bool shared, std::uint32_t& lastError) {
  const PlatformHandle handle = hid.OpenDevice(path, shared);
  lastError = hid.LastError();
  return handle;
}

bool NamesRecorder(HidPlatform& hid, PlatformHandle device) {
  HidAttributes attributes;
  attributes.size = sizeof attributes;
  if (!hid.GetAttributes(device, attributes)) return false;
  return attributes.vendorId == RecorderVendorId && attributes.productId == RecorderProductId;
}

}  // namespace

PlatformHandle OpenRecorderPath(HidPlatform& hid, const char* path, std::uint32_t& lastError,
                                std::int32_t exclusive) {
  const bool sharedFirst = exclusive != 1;
  PlatformHandle handle = OpenAttempt(hid, path, sharedFirst, lastError);
  if (handle == kInvalidHandle && lastError == kErrorSharingViolation) {
    handle = OpenAttempt(hid, path, true, lastError);
  }
  ScopedHandle device(hid, handle);
  if (!device.valid()) return kInvalidHandle;
  if (!NamesRecorder(hid, device.get())) return kInvalidHandle;
  return device.release();
}

}  // namespace vexa
