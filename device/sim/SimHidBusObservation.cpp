// What a test or a demo reads back from the simulated bus: paths, call
// counts and history, resources still held, opens, writes and waits.

#include <algorithm>

#include "device/sim/SimHidBus.h"

namespace vexa::sim {

std::string SimHidBus::PathOf(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive, so this goes to the variant that expects the lock held; calling
  // PathOf from code already holding it would deadlock.
  return PathOfLocked(index);
}

unsigned SimHidBus::Calls(SimCall call) const {
  std::lock_guard lock(mutex_);
  // The call must name a real operation: Count_ is the array's size, so it would index one past
  // the end.
  return calls_[static_cast<int>(call)];
}

std::vector<CallRecord> SimHidBus::CallLog() const {
  std::lock_guard lock(mutex_);
  return std::vector<CallRecord>(callLog_.begin(), callLog_.end());
}

// Takes all the counts under one lock, so they describe the same moment.
SimResources SimHidBus::Resources() const {
  std::lock_guard lock(mutex_);
  SimResources held;
  held.deviceHandles = static_cast<int>(openDevices_.size());
  held.events = static_cast<int>(events_.size());
  held.interfaceSets = static_cast<int>(sets_.size());
  held.memoryBlocks = static_cast<int>(blocks_.size());
  held.preparsedData = static_cast<int>(preparsed_.size());
  // A finished write still counts until its result is collected: three requests with one collected
  // give 2.
  held.outstandingWrites = static_cast<int>(
      std::count_if(requests_.begin(), requests_.end(), [](const Pending& r) { return !r.collected; }));
  return held;
}

std::vector<OpenAttempt> SimHidBus::OpenAttempts() const {
  std::lock_guard lock(mutex_);
  return std::vector<OpenAttempt>(openAttempts_.begin(), openAttempts_.end());
}

std::vector<ReceivedWrite> SimHidBus::ReceivedWrites() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so later writes do not change what the caller holds.
  return receivedWrites_;
}

std::vector<std::uint32_t> SimHidBus::InputBufferCounts() const {
  std::lock_guard lock(mutex_);
  return inputBufferCounts_;
}

std::vector<std::uint32_t> SimHidBus::WaitTimeouts() const {
  std::lock_guard lock(mutex_);
  return std::vector<std::uint32_t>(waitTimeouts_.begin(), waitTimeouts_.end());
}

bool SimHidBus::IsOpenDevice(PlatformHandle handle) const {
  std::lock_guard lock(mutex_);
  // Device and event handles live in separate maps, and only devices are looked up here.
  return openDevices_.count(handle) != 0;
}

bool SimHidBus::IsOpenEvent(PlatformHandle handle) const {
  std::lock_guard lock(mutex_);
  return events_.count(handle) != 0;
}

bool SimHidBus::IsExclusive(PlatformHandle device) const {
  std::lock_guard lock(mutex_);
  auto it = openDevices_.find(device);
  // An unknown or closed handle gives false too, so false alone does not mean the device is
  // shared.
  return it != openDevices_.end() && !it->second.shared;
}

}  // namespace vexa::sim
