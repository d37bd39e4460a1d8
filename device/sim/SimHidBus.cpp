/*
 * Plays the Windows HID platform in memory: interface sets, opens with share modes, device facts,
 * and overlapped writes whose timing and result follow each interface's configuration. A caller
 * takes a set, reads its records and paths, opens a path, starts a write with an event and an
 * overlapped block, and then waits, collects the result or cancels. One mutex guards the shared
 * tables, and helpers such as Settle and DeviceOf expect their caller to hold it. No thread of the
 * bus completes writes: a write finishes when a later call looks at the clock through Settle.
 * Waits and slow opens sleep with the mutex released, so other threads can go on using the bus.
 */
#include "device/sim/SimHidBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/ProviderSupport.h"

namespace vexa::sim {
namespace {

// One value per thread, as with the Windows last error: a failure on one thread cannot overwrite
// what another is about to read.
thread_local std::uint32_t t_lastError = 0;

}  // namespace

std::string ReceivedWrite::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high half of the byte comes first: 0xA5 gives "a5".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// The names stand in the order of the SimCall values, which index the array. The assertion below
// catches a call added without a name, but not two names that changed places.
const char* SimCallName(SimCall call) {
  static const char* const names[] = {"GetHidClass",         "GetPresentInterfaces",
                                      "EnumInterface",       "GetInterfaceDetail",
                                      "DestroyInterfaceSet", "AllocateMemory",
                                      "FreeMemory",          "OpenDevice",
                                      "GetAttributes",       "GetSerialNumber",
                                      "GetPreparsedData",    "GetCapabilities",
                                      "FreePreparsedData",   "GetPlatformVersion",
                                      "SetInputBufferCount", "CreateAutoResetEvent",
                                      "ResetEvent",          "CloseHandle",
                                      "WriteFile",           "WaitForSingleObject",
                                      "GetOverlappedResult", "CancelIo",
                                      "GetInterfacePort"};
  static_assert(sizeof names / sizeof names[0] == static_cast<int>(SimCall::Count_));
  return names[static_cast<int>(call)];
}

SimHidBus::SimHidBus(std::vector<SimInterface> interfaces) : timeBegan_(Clock::now()) {
  devices_.reserve(interfaces.size());
  for (auto& device : interfaces) {
    devices_.push_back(NewDevice(std::move(device)));
    // The path is indexed after the device is in the list, because a path made up by PathOfLocked
    // depends on the device's index.
    IndexPathLocked(devices_.size() - 1);
  }
}

// An interface planned to arrive is not there until its time.
SimHidBus::Device SimHidBus::NewDevice(SimInterface config) const {
  const bool plugged = !config.arriveAtMs.has_value();
  return {std::move(config), plugged};
}

// The index returned stays good for the life of the bus: unplugging only marks a device, and no
// device is taken out of the list. An interface planned to arrive later is added without an
// announcement.
std::size_t SimHidBus::Add(SimInterface device) {
  std::size_t index = 0;
  bool arrived = false;
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(NewDevice(std::move(device)));
    index = devices_.size() - 1;
    arrived = devices_[index].plugged;
    IndexPathLocked(index);
  }
  // Made after the lock is released, so that whatever the announcement runs may take the mutex
  // itself.
  if (arrived) Announce();
  return index;
}

void SimHidBus::Plug(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    // at() throws for an index that is not on the bus, which also covers the unchecked access on
    // the next line.
    devices_.at(index).plugged = true;
    // The interface is there now, so its planned arrival no longer applies.
    devices_[index].config.arriveAtMs.reset();
  }
  Announce();
}

// Applies to opens made from now on, and handles already open are not touched. Code 0 takes the
// error away again.
void SimHidBus::SetOpenError(std::size_t index, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  devices_.at(index).config.openError = code;
}

// A device's path never changes once it is on the bus.
void SimHidBus::IndexPathLocked(std::size_t index) { indicesByPath_[PathOfLocked(index)].push_back(index); }

// Answers devices_.size() when no plugged device has the path, so callers must compare before
// indexing. Several devices may share a path; the first plugged one, in the order they were added,
// answers for it.
std::size_t SimHidBus::PluggedIndexOfLocked(const std::string& path) const {
  const auto found = indicesByPath_.find(path);
  if (found == indicesByPath_.end()) return devices_.size();
  for (const std::size_t index : found->second) {
    if (devices_[index].plugged) return index;
  }
  return devices_.size();
}

void SimHidBus::Unplug(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    // Handles on the device stay in openDevices_ and must still be closed; DeviceOf answers null
    // for them from here on.
    devices_.at(index).plugged = false;
    devices_[index].config.arriveAtMs.reset();  // gone, not planned
  }
  Announce();
}

// A configured path is used as it stands. Otherwise one is made from the ids and the index, which
// keeps two devices with equal ids apart: index 2 gives "1a2b3c02" and "0002" in it. Interface
// number 10 gives the marker "&mi_0a", and a negative number gives none.
std::string SimHidBus::PathOfLocked(std::size_t index) const {
  const SimInterface& config = devices_.at(index).config;
  if (!config.path.empty()) return config.path;
  char path[160];
  char marker[8] = "";
  // Two hex digits, as the platform writes the interface number.
  if (config.interfaceNumber >= 0) std::snprintf(marker, sizeof marker, "&mi_%02x", config.interfaceNumber & 0xFF);
  std::snprintf(path, sizeof path,
                "\\\\?\\hid#vid_%04x&pid_%04x%s#7&%08zx&0&%04zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                config.vendorId, config.productId, marker, 0x1a2b3c00 + index, index);
  return path;
}

// Always returns false, so that a refusal can be written as one return statement.
bool SimHidBus::Fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

// Sets, devices, events and preparsed data draw on the same counter, so a handle of one kind is
// not mistaken for one of another.
PlatformHandle SimHidBus::NewHandle() { return nextHandle_ += 4; }

// Null means either a handle that is not open or a device that has been unplugged. A caller that
// must tell the two apart, as WriteFile does, looks in openDevices_ as well.
const SimHidBus::Device* SimHidBus::DeviceOf(PlatformHandle handle) const {
  auto it = openDevices_.find(handle);
  if (it == openDevices_.end()) return nullptr;
  const Device& device = devices_[it->second.index];
  return device.plugged ? &device : nullptr;
}

// --- enumeration --------------------------------------------------------------

void SimHidBus::GetHidClass(InterfaceClassId& out) {
  std::lock_guard lock(mutex_);
  out = kHidInterfaceClass;
}

InterfaceSet SimHidBus::GetPresentInterfaces(const InterfaceClassId& classId) {
  // Arrivals are dealt with before the lock is taken and before the list below is drawn up.
  BringInArrivals();
  std::lock_guard lock(mutex_);
  if (classId != kHidInterfaceClass) {
    Fail(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  // The set is a snapshot: plugging or unplugging later does not shift the member indices of a set
  // already handed out.
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].plugged) present.push_back(i);
  }
  const InterfaceSet set = NewHandle();
  sets_.emplace(set, std::move(present));
  return set;
}

bool SimHidBus::EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                              InterfaceRecord& record) {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(set);
  if (it == sets_.end()) return Fail(kErrorInvalidHandle);
  // The caller has to fill in the record's size beforehand, as the Windows setup calls demand.
  if (record.size != kInterfaceRecordSize) return Fail(kErrorInvalidUserBuffer);
  if (classId != kHidInterfaceClass) return Fail(kErrorNoMoreItems);
  // This error is the normal end of an enumeration that counts memberIndex up from 0.
  if (memberIndex >= it->second.size()) return Fail(kErrorNoMoreItems);
  record.classId = classId;
  record.flags = 1;  // SPINT_ACTIVE
  // Holds the device's index plus one, so that a zeroed record is known as never filled in. With
  // devices 0 and 2 plugged, member 1 is device 2 and the value is 3.
  record.reserved = it->second[memberIndex] + 1;
  return true;
}

bool SimHidBus::GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                                   std::uint32_t* requiredSize) {
  std::lock_guard lock(mutex_);
  if (sets_.count(set) == 0 || record.reserved == 0 || record.reserved > devices_.size()) {
    return Fail(kErrorInvalidParameter);
  }
  // The path is given even when the device has been unplugged since the set was taken; it is the
  // open that then fails.
  const std::uint32_t error = WriteInterfaceDetail(PathOfLocked(record.reserved - 1), detail, detailSize, requiredSize);
  return error == kErrorSuccess ? true : Fail(error);
}

bool SimHidBus::GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                                 std::uint32_t* requiredSize) {
  std::lock_guard lock(mutex_);
  if (sets_.count(set) == 0 || record.reserved == 0 || record.reserved > devices_.size()) {
    return Fail(kErrorInvalidParameter);
  }
  const std::uint32_t error = WritePortText(devices_[record.reserved - 1].config.port, port, portSize, requiredSize);
  return error == kErrorSuccess ? true : Fail(error);
}

bool SimHidBus::DestroyInterfaceSet(InterfaceSet set) {
  std::lock_guard lock(mutex_);
  // Destroying a set twice fails the second time. Records read from a destroyed set are refused
  // too, since the detail and port calls look the set up again.
  if (sets_.erase(set) == 0) return Fail(kErrorInvalidHandle);
  return true;
}

void* SimHidBus::AllocateMemory(std::size_t size) {
  std::lock_guard lock(mutex_);
  // A request for no bytes still gets a block of its own, while blocks_ keeps the size that was
  // asked for.
  void* block = ::operator new(size == 0 ? 1 : size);
  blocks_.emplace(block, size);
  return block;
}

void SimHidBus::FreeMemory(void* block) {
  std::lock_guard lock(mutex_);
  // Only a block that AllocateMemory handed out and that is still held is released; null or an
  // unknown pointer is ignored.
  if (blocks_.erase(block) != 0) ::operator delete(block);
}

// --- devices ------------------------------------------------------------------

PlatformHandle SimHidBus::OpenDevice(const char* path, ShareMode share) {
  const bool shared = share == ShareMode::Shared;
  // The wait comes before the lock. The path is looked up again afterwards, because the device may
  // have been unplugged in the meantime.
  DelayOpen(path);
  std::lock_guard lock(mutex_);
  OpenAttempt attempt{path, shared, false, 0};
  // Failed and successful attempts alike leave through here, so that the history and the last
  // error agree. The oldest attempt goes once there are more than kHistoryLength.
  auto finish = [&](std::uint32_t error, PlatformHandle handle) {
    attempt.error = error;
    attempt.succeeded = handle != kInvalidHandle;
    openAttempts_.push_back(attempt);
    if (openAttempts_.size() > kHistoryLength) openAttempts_.pop_front();
    t_lastError = error;
    return handle;
  };

  const std::size_t index = PluggedIndexOfLocked(path);
  if (index == devices_.size()) return finish(kErrorFileNotFound, kInvalidHandle);
  // A configured error comes before the share check, so it is reported even while another program
  // holds the interface.
  if (devices_[index].config.openError != 0) return finish(devices_[index].config.openError, kInvalidHandle);

  // Share modes: an exclusive open admits no other, and needs to be alone.
  const Hold outside = devices_[index].config.heldBy;
  // A configured outside holder counts like an open handle. With one shared handle open, a second
  // shared open succeeds and an exclusive one gets a sharing violation; with an exclusive one
  // open, both are refused.
  bool anyOpen = outside != Hold::None;
  bool exclusiveOpen = outside == Hold::Exclusive;
  for (const auto& [handle, state] : openDevices_) {
    if (state.index != index) continue;
    anyOpen = true;
    exclusiveOpen = exclusiveOpen || !state.shared;
  }
  if (exclusiveOpen || (!shared && anyOpen)) return finish(kErrorSharingViolation, kInvalidHandle);

  const PlatformHandle handle = NewHandle();
  openDevices_.emplace(handle, OpenDeviceState{index, shared});
  // Counts successful opens only; CloseHandleLocked compares it with the interface's planned
  // lifetime.
  ++devices_[index].opens;
  return finish(kErrorSuccess, handle);
}

// A slow interface keeps its opener waiting, as a busy device does.
void SimHidBus::DelayOpen(const char* path) {
  std::uint32_t delayMs = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t index = PluggedIndexOfLocked(path);
    if (index != devices_.size()) delayMs = devices_[index].config.openDelayMs;
  }
  // Sleeps with the mutex released, so a slow interface delays its own opener and no other call.
  if (delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

std::uint32_t SimHidBus::LastError() { return t_lastError; }

bool SimHidBus::GetAttributes(PlatformHandle device, HidAttributes& attributes) {
  std::lock_guard lock(mutex_);
  const Device* found = DeviceOf(device);
  if (found == nullptr) return Fail(kErrorDeviceNotConnected);
  attributes.size = sizeof attributes;
  attributes.vendorId = found->config.vendorId;
  attributes.productId = found->config.productId;
  attributes.versionNumber = 0x0100;
  return true;
}

bool SimHidBus::GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) {
  std::lock_guard lock(mutex_);
  const Device* found = DeviceOf(device);
  if (found == nullptr) return Fail(kErrorDeviceNotConnected);
  // A failed read is an error of its own, distinct from a serial number that is empty.
  if (found->config.serialReadFails) return Fail(kErrorGenFailure);
  WriteSerialNumber(found->config.serial, buffer, bufferBytes);
  return true;
}

bool SimHidBus::GetPreparsedData(PlatformHandle device, PreparsedData& data) {
  std::lock_guard lock(mutex_);
  auto it = openDevices_.find(device);
  const Device* found = DeviceOf(device);
  if (found == nullptr) return Fail(kErrorDeviceNotConnected);
  if (found->config.capabilitiesFail) return Fail(kErrorGenFailure);
  data = NewHandle();
  // `it` may be used here because DeviceOf found the same handle open under the same lock. Only
  // the device's index is stored, not the handle.
  preparsed_.emplace(data, it->second.index);
  return true;
}

std::uint32_t SimHidBus::GetCapabilities(PreparsedData data, HidCapabilities& caps) {
  std::lock_guard lock(mutex_);
  // Neither an open handle nor a plugged device is needed: the data stays readable until
  // FreePreparsedData. Failures come back as a HID status and leave the last error alone.
  auto it = preparsed_.find(data);
  if (it == preparsed_.end()) return kHidStatusInvalidPreparsedData;
  const SimInterface& config = devices_[it->second].config;
  caps.inputReportByteLength = config.inputReportLength;
  caps.outputReportByteLength = config.outputReportLength;
  return kHidStatusSuccess;
}

bool SimHidBus::FreePreparsedData(PreparsedData data) {
  std::lock_guard lock(mutex_);
  if (preparsed_.erase(data) == 0) return Fail(kErrorInvalidParameter);
  return true;
}

bool SimHidBus::GetPlatformVersion(PlatformVersion& version) {
  std::lock_guard lock(mutex_);
  version = version_;
  return true;
}

// The bus keeps no input queue: only the handle is checked.
bool SimHidBus::SetInputBufferCount(PlatformHandle device, std::uint32_t /*count*/) {
  std::lock_guard lock(mutex_);
  if (DeviceOf(device) == nullptr) return Fail(kErrorInvalidHandle);
  return true;
}

// --- events and overlapped writes ----------------------------------------------

PlatformHandle SimHidBus::CreateAutoResetEvent() {
  std::lock_guard lock(mutex_);
  const PlatformHandle event = NewHandle();
  // A new event starts unsignalled.
  events_.emplace(event, false);
  return event;
}

bool SimHidBus::ResetEvent(PlatformHandle event) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(event);
  if (it == events_.end()) return Fail(kErrorInvalidHandle);
  it->second = false;
  return true;
}

bool SimHidBus::CloseHandle(PlatformHandle handle) {
  bool unplugged = false;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = CloseHandleLocked(handle, unplugged);
  }
  // CloseHandleLocked only reports the unplugging; the announcement has to wait until the lock is
  // gone.
  if (unplugged) Announce();
  return closed;
}

// Tries the handle as a device first and then as an event; one that is neither, or is closed
// twice, fails.
bool SimHidBus::CloseHandleLocked(PlatformHandle handle, bool& unplugged) {
  if (auto device = openDevices_.find(handle); device != openDevices_.end()) {
    Device& closed = devices_[device->second.index];
    openDevices_.erase(device);
    const unsigned lifetime = closed.config.unplugAfterOpens;
    // A lifetime of 0 means the interface stays. With 2, closing the first open leaves it plugged,
    // and closing the second takes it away.
    if (lifetime != 0 && closed.opens >= lifetime && closed.plugged) {
      closed.plugged = false;
      unplugged = true;
    }
  } else if (events_.erase(handle) == 0) {
    return Fail(kErrorInvalidHandle);
  }
  return true;
}

bool SimHidBus::WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                          OverlappedBlock& overlapped) {
  std::lock_guard lock(mutex_);
  if (written != nullptr) *written = 0;
  auto open = openDevices_.find(device);
  const Device* found = DeviceOf(device);
  // A handle that is not open and a device that has gone are told apart here, because DeviceOf
  // answers null for both.
  if (found == nullptr) return Fail(open == openDevices_.end() ? kErrorInvalidHandle : kErrorDeviceNotConnected);
  if (overlapped.event != 0 && events_.count(overlapped.event) == 0) return Fail(kErrorInvalidHandle);

  // The platform clears the request's event as the request starts, so that
  // only this request's completion can signal it.
  if (overlapped.event != 0) events_[overlapped.event] = false;

  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Kept before the configured behaviour is applied, so a write that is then refused or never
  // completes is in the history as well.
  receivedWrites_.push_back({open->second.index, std::vector<std::uint8_t>(bytes, bytes + length)});

  const SimInterface& config = found->config;
  if (config.write == WriteBehaviour::Refuse) return Fail(kErrorInvalidParameter);
  // Counted as the platform counts (the report id left out), so that the
  // code above the seam sees here what it sees on Windows.
  const std::uint32_t whole = CountedReportBytes(length, length > 0 ? bytes[0] : 0);
  // One byte fewer than the whole, without wrapping below zero: 64 gives 63, and 0 stays 0.
  const std::uint32_t cutShort = whole - (whole > 0);
  if (config.write == WriteBehaviour::Ok || config.write == WriteBehaviour::ShortAtOnce) {
    const std::uint32_t count = config.write == WriteBehaviour::Ok ? whole : cutShort;
    if (written != nullptr) *written = count;
    // A write that completes at once signals its event here and puts no request in the queue.
    if (overlapped.event != 0) events_[overlapped.event] = true;
    t_lastError = kErrorSuccess;
    return true;
  }

  Pending request;
  request.device = device;
  request.event = overlapped.event;
  // The address serves to recognise the request and to mark it as unfinished; Settle sets it to
  // null when the request ends.
  request.overlapped = &overlapped;
  // Timeout and Stuck never finish by themselves. They differ on the next line: a cancel ends a
  // Timeout write but not a Stuck one. Late ignores a cancel too, yet finishes after its delay.
  request.completes = config.write != WriteBehaviour::Timeout && config.write != WriteBehaviour::Stuck;
  request.ignoresCancel = config.write == WriteBehaviour::Stuck || config.write == WriteBehaviour::Late;
  const bool delayed = config.write == WriteBehaviour::Slow || config.write == WriteBehaviour::Late;
  request.completeAt = Clock::now() + std::chrono::milliseconds(delayed ? config.slowMs : 0);
  request.succeeds = config.write != WriteBehaviour::Fail;
  request.transferred = config.write == WriteBehaviour::Fail    ? 0
                        : config.write == WriteBehaviour::Short ? cutShort
                                                                : whole;
  request.error = config.write == WriteBehaviour::Fail ? kErrorGenFailure : kErrorSuccess;
  overlapped.internal = 0x103;  // STATUS_PENDING
  requests_.push_back(request);
  // Fail and Short have no delay, so they are finished here already. The caller still hears that
  // the write is pending, and learns the result from the event and GetOverlappedResult.
  Settle(Clock::now());
  return Fail(kErrorIoPending);
}

bool SimHidBus::IsDone(const Pending& request, Clock::time_point now) const {
  // A Timeout or Stuck request stays undone however much time passes, unless a cancel sets
  // `completes`.
  return request.completes && request.completeAt <= now;
}

// Moves requests whose time has come to finished. A null block marks one as finished, so its event
// is signalled once and not again on later calls.
void SimHidBus::Settle(Clock::time_point now) {
  for (Pending& request : requests_) {
    if (request.overlapped != nullptr && IsDone(request, now)) {
      // The event may have been closed while the write was pending; indexing without the check
      // would create it anew.
      if (request.event != 0 && events_.count(request.event) != 0) events_[request.event] = true;
      request.overlapped = nullptr;  // finished: the caller's block is free again
    }
  }
}

// A finished request keeps its result after a wait has seen it, as the
// platform's overlapped block does: asking for it then is how the caller
// learns how the request ended.
SimHidBus::Pending* SimHidBus::RequestFor(PlatformHandle device, const OverlappedBlock& overlapped) {
  // Goes from the newest request back, so that a block used for several writes in turn leads to
  // the latest of them.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->device == device && (it->overlapped == &overlapped || it->overlapped == nullptr)) {
      return &*it;
    }
  }
  return nullptr;
}

// Waits on events only; a device handle fails as invalid. Each round settles the requests, looks
// at the event and then at the deadline, so a timeout of 0 still sees a write that is already due.
std::uint32_t SimHidBus::WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    Settle(now);
    // Looked up anew in each round, because another thread may close the event while this one
    // sleeps.
    auto event = events_.find(handle);
    if (event == events_.end()) {
      Fail(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (event->second) {
      // One signal lets one waiter through; another wait on the event needs a new completion.
      event->second = false;  // auto-reset
      for (Pending& request : requests_) {
        if (request.event == handle && request.overlapped == nullptr) request.collected = true;
      }
      return kWaitObject0;
    }
    if (now >= deadline) return kWaitTimeout;
    // Sleeps until the deadline or the earliest completion that would signal this event. With a
    // timeout of 500 ms and a write due in 200 ms, it wakes after about 200 ms and the next round
    // finds the event set.
    auto wakeAt = deadline;
    for (const Pending& request : requests_) {
      if (request.event == handle && request.completes && request.overlapped != nullptr) {
        wakeAt = std::min(wakeAt, request.completeAt);
      }
    }
    lock.unlock();
    std::this_thread::sleep_until(wakeAt);
    lock.lock();
  }
}

bool SimHidBus::GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                                    bool wait) {
  std::unique_lock lock(mutex_);
  // Asks only whether the handle is open, not whether the device is plugged, so a result can still
  // be collected after an unplug.
  if (openDevices_.count(device) == 0) return Fail(kErrorInvalidHandle);
  for (;;) {
    const auto now = Clock::now();
    Settle(now);
    Pending* request = RequestFor(device, overlapped);
    if (request == nullptr) return Fail(kErrorInvalidParameter);
    if (request->overlapped == nullptr) {
      request->collected = true;
      overlapped.internal = request->succeeds ? 0 : 0xC0000001;
      overlapped.internalHigh = request->transferred;
      if (transferred != nullptr) *transferred = request->transferred;
      // The signal is used up along with the result, so that the next wait on the event does not
      // return for this write.
      if (request->event != 0 && events_.count(request->event) != 0) events_[request->event] = false;
      if (!request->succeeds) return Fail(request->error);
      t_lastError = kErrorSuccess;
      return true;
    }
    // Still pending: a request that never completes would block forever.
    if (!wait || !request->completes) return Fail(kErrorIoIncomplete);
    // Copied out before the lock is released: the request lives in requests_, which other threads
    // may change during the sleep. The next round looks it up again for the same reason.
    const auto wakeAt = request->completeAt;
    lock.unlock();
    std::this_thread::sleep_until(wakeAt);
    lock.lock();
  }
}

bool SimHidBus::CancelIo(PlatformHandle device) {
  std::lock_guard lock(mutex_);
  // Counts each call, also one that fails on a handle that is not open.
  ++cancels_;
  if (openDevices_.count(device) == 0) return Fail(kErrorInvalidHandle);
  const auto now = Clock::now();
  // Writes already due are finished first, so they keep their own result instead of being reported
  // as cancelled.
  Settle(now);
  for (Pending& request : requests_) {
    if (request.device != device || request.overlapped == nullptr || request.ignoresCancel) continue;
    // The cancelled request finishes a moment later, as on the platform.
    request.completes = true;
    // Gives even a Timeout write a time to finish. After kCancelLatency, Settle signals its event,
    // and GetOverlappedResult reports kErrorOperationAborted with 0 bytes.
    request.completeAt = now + kCancelLatency;
    request.succeeds = false;
    request.transferred = 0;
    request.error = kErrorOperationAborted;
  }
  return true;
}

}  // namespace vexa::sim
