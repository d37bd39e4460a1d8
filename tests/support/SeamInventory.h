#pragma once
// The command line's inventory of a bus a test keeps (the simulated bus, or
// any seam), taken through the command line's devices over that seam.

#include <atomic>
#include <memory>

#include "device/RecorderInventory.h"
#include "programming/SeamDevices.h"
#include "tests/support/ForwardingHidPlatform.h"

namespace vexa::testing {

// The devices over `hid`, which the test keeps and which outlives them.
inline std::unique_ptr<SeamDevices> DevicesOver(HidPlatform& hid) {
  return std::make_unique<SeamDevices>(std::make_unique<ForwardingHidPlatform>(hid));
}

inline Inventory TakeSeamInventory(HidPlatform& hid, const std::atomic<bool>* stop = nullptr) {
  return TakeInventory(*DevicesOver(hid), stop);
}

}  // namespace vexa::testing
