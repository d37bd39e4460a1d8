#pragma once
// The tests' watch on a seam: a ForwardingHidPlatform that logs every call
// in order with the handle it was about, fails the nth call of a kind as the
// platform would fail it, keeps the timeout of every wait and the count of
// every input-buffer setting, tells which handles it opened exclusively,
// answers a platform version of the test's choosing, and can make a
// cancelled request take longer to finish. Wrapped around the simulated bus
// (or any seam) and handed to the code under test in its place; what it
// observed lives in an Observations the test may share between several.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "tests/support/ForwardingHidPlatform.h"

namespace vexa::sim {

// One seam call as an instrumented seam saw it, with the handle it was about
// (0 for calls that take none), so that a test can check an order, not only
// counts.
struct CallRecord {
  SimCall call = SimCall::Count_;
  PlatformHandle handle = 0;
  bool operator==(const CallRecord&) const = default;
};

}  // namespace vexa::sim

namespace vexa::testing {

using sim::CallRecord;
using sim::SimCall;

// What one or more instrumented seams saw, and what they are to do.
class Observations {
 public:
  // The nth call of `call` from now on (1 = the next one) fails.
  void FailCall(SimCall call, unsigned nth = 1) {
    const std::lock_guard lock(mutex_);
    failAt_.emplace(call, calls_[static_cast<int>(call)] + nth);
  }
  std::vector<CallRecord> CallLog() const {
    const std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
  }
  // How many calls of this kind were made.
  unsigned Calls(SimCall call) const {
    const std::lock_guard lock(mutex_);
    const auto found = calls_.find(static_cast<int>(call));
    return found == calls_.end() ? 0 : found->second;
  }
  std::size_t CallCount() const {
    const std::lock_guard lock(mutex_);
    return log_.size();
  }
  std::vector<std::uint32_t> WaitTimeouts() const {
    const std::lock_guard lock(mutex_);
    return waitTimeouts_;
  }
  std::vector<std::uint32_t> InputBufferCounts() const {
    const std::lock_guard lock(mutex_);
    return inputBufferCounts_;
  }
  bool IsExclusive(PlatformHandle device) const {
    const std::lock_guard lock(mutex_);
    return exclusive_.count(device) != 0;
  }

  // Logs the call; true when an injected fault hits it.
  bool Take(SimCall call, PlatformHandle handle) {
    const std::lock_guard lock(mutex_);
    const unsigned number = ++calls_[static_cast<int>(call)];
    log_.push_back({call, handle});
    auto [first, last] = failAt_.equal_range(call);
    for (auto it = first; it != last; ++it) {
      if (it->second == number) {
        failAt_.erase(it);
        return true;
      }
    }
    return false;
  }
  void NoteWait(std::uint32_t timeoutMs) {
    const std::lock_guard lock(mutex_);
    waitTimeouts_.push_back(timeoutMs);
  }
  void NoteInputBuffers(std::uint32_t count) {
    const std::lock_guard lock(mutex_);
    inputBufferCounts_.push_back(count);
  }
  void NoteOpen(PlatformHandle device, ShareMode share) {
    const std::lock_guard lock(mutex_);
    if (share == ShareMode::Exclusive) exclusive_.insert(device);
  }
  void NoteClose(PlatformHandle handle) {
    const std::lock_guard lock(mutex_);
    exclusive_.erase(handle);
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, unsigned> calls_;
  std::deque<CallRecord> log_;
  std::multimap<SimCall, unsigned> failAt_;  // call -> absolute call number
  std::vector<std::uint32_t> waitTimeouts_;
  std::vector<std::uint32_t> inputBufferCounts_;
  std::set<PlatformHandle> exclusive_;
};

class InstrumentedHidPlatform : public ForwardingHidPlatform {
 protected:
  std::shared_ptr<Observations> seen_;

 public:
  explicit InstrumentedHidPlatform(HidPlatform& inner,
                                   std::shared_ptr<Observations> seen = std::make_shared<Observations>())
      : ForwardingHidPlatform(inner), seen_(std::move(seen)) {}
  unsigned Calls(SimCall call) const { return seen_->Calls(call); }

  Observations& seen() { return *seen_; }
  void FailCall(SimCall call, unsigned nth = 1) { seen_->FailCall(call, nth); }
  std::vector<CallRecord> CallLog() const { return seen_->CallLog(); }
  std::vector<std::uint32_t> WaitTimeouts() const { return seen_->WaitTimeouts(); }
  std::vector<std::uint32_t> InputBufferCounts() const { return seen_->InputBufferCounts(); }
  bool IsExclusive(PlatformHandle device) const { return seen_->IsExclusive(device); }
  // What GetPlatformVersion answers from now on, instead of the inner seam.
  void SetPlatformVersion(PlatformVersion version) {
    const std::lock_guard lock(mutex_);
    version_ = version;
  }
  // A cancelled request looks pending this much longer than the inner seam
  // makes it: a driver slow to finish its cancels.
  void SetCancelLatency(std::chrono::milliseconds latency) {
    const std::lock_guard lock(mutex_);
    cancelLatency_ = latency;
  }

  void GetHidClass(InterfaceClassId& out) override {
    Injected(SimCall::GetHidClass, 0);  // cannot fail on the platform either
    ForwardingHidPlatform::GetHidClass(out);
  }
  InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) override {
    if (Injected(SimCall::GetPresentInterfaces, 0))
      return FailWith<InterfaceSet>(kErrorInvalidParameter, kInvalidHandle);
    return ForwardingHidPlatform::GetPresentInterfaces(classId);
  }
  bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                     InterfaceRecord& record) override {
    if (Injected(SimCall::EnumInterface, set)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::EnumInterface(set, classId, memberIndex, record);
  }
  bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                          std::uint32_t* requiredSize) override {
    if (Injected(SimCall::GetInterfaceDetail, set)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::GetInterfaceDetail(set, record, detail, detailSize, requiredSize);
  }
  // An injected failure still destroys the set: the caller has let go of it.
  bool DestroyInterfaceSet(InterfaceSet set) override {
    const bool injected = Injected(SimCall::DestroyInterfaceSet, set);
    const bool destroyed = ForwardingHidPlatform::DestroyInterfaceSet(set);
    return injected ? Fail(kErrorGenFailure) : destroyed;
  }
  bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                        std::uint32_t* requiredSize) override {
    if (Injected(SimCall::GetInterfacePort, set)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::GetInterfacePort(set, record, port, portSize, requiredSize);
  }
  void* AllocateMemory(std::size_t size) override {
    if (Injected(SimCall::AllocateMemory, 0)) return FailWith<void*>(kErrorNotEnoughMemory, nullptr);
    return ForwardingHidPlatform::AllocateMemory(size);
  }
  void FreeMemory(void* block) override {
    Injected(SimCall::FreeMemory, 0);
    ForwardingHidPlatform::FreeMemory(block);
  }
  PlatformHandle OpenDevice(const char* path, ShareMode share) override {
    if (Injected(SimCall::OpenDevice, 0)) return FailWith<PlatformHandle>(kErrorGenFailure, kInvalidHandle);
    const PlatformHandle device = ForwardingHidPlatform::OpenDevice(path, share);
    if (device != kInvalidHandle) seen_->NoteOpen(device, share);
    return device;
  }
  std::uint32_t LastError() override {
    {
      const std::lock_guard lock(mutex_);
      const auto injected = injectedErrors_.find(std::this_thread::get_id());
      if (injected != injectedErrors_.end()) return injected->second;
    }
    return ForwardingHidPlatform::LastError();
  }
  bool GetAttributes(PlatformHandle device, HidAttributes& attributes) override {
    if (Injected(SimCall::GetAttributes, device)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::GetAttributes(device, attributes);
  }
  bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) override {
    if (Injected(SimCall::GetSerialNumber, device)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::GetSerialNumber(device, buffer, bufferBytes);
  }
  bool GetPreparsedData(PlatformHandle device, PreparsedData& data) override {
    if (Injected(SimCall::GetPreparsedData, device)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::GetPreparsedData(device, data);
  }
  std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) override {
    if (Injected(SimCall::GetCapabilities, data)) return kHidStatusInvalidPreparsedData;
    return ForwardingHidPlatform::GetCapabilities(data, caps);
  }
  // An injected failure still frees the data: the caller has let go of it.
  bool FreePreparsedData(PreparsedData data) override {
    const bool injected = Injected(SimCall::FreePreparsedData, data);
    const bool freed = ForwardingHidPlatform::FreePreparsedData(data);
    return injected ? Fail(kErrorGenFailure) : freed;
  }
  bool GetPlatformVersion(PlatformVersion& version) override {
    if (Injected(SimCall::GetPlatformVersion, 0)) return Fail(kErrorGenFailure);
    {
      const std::lock_guard lock(mutex_);
      if (version_) {
        version = *version_;
        return true;
      }
    }
    return ForwardingHidPlatform::GetPlatformVersion(version);
  }
  bool SetInputBufferCount(PlatformHandle device, std::uint32_t count) override {
    if (Injected(SimCall::SetInputBufferCount, device)) return Fail(kErrorGenFailure);
    const bool set = ForwardingHidPlatform::SetInputBufferCount(device, count);
    if (set) seen_->NoteInputBuffers(count);
    return set;
  }
  PlatformHandle CreateAutoResetEvent() override {
    if (Injected(SimCall::CreateAutoResetEvent, 0)) return FailWith<PlatformHandle>(kErrorNotEnoughMemory, 0);
    return ForwardingHidPlatform::CreateAutoResetEvent();
  }
  bool ResetEvent(PlatformHandle event) override {
    if (Injected(SimCall::ResetEvent, event)) return Fail(kErrorGenFailure);
    return ForwardingHidPlatform::ResetEvent(event);
  }
  // An injected failure still releases the handle: the caller has let go of
  // it either way, and a leak check must see what the caller did.
  bool CloseHandle(PlatformHandle handle) override {
    const bool injected = Injected(SimCall::CloseHandle, handle);
    seen_->NoteClose(handle);
    const bool closed = ForwardingHidPlatform::CloseHandle(handle);
    return injected ? Fail(kErrorGenFailure) : closed;
  }
  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override {
    if (Injected(SimCall::WriteFile, device)) return Fail(kErrorGenFailure);
    {
      const std::lock_guard lock(mutex_);
      eventOf_[device] = overlapped.event;
      cancelledAt_.erase(device);
    }
    return ForwardingHidPlatform::WriteFile(device, data, length, written, overlapped);
  }
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override {
    seen_->NoteWait(timeoutMs);
    if (Injected(SimCall::WaitForSingleObject, handle)) return FailWith<std::uint32_t>(kErrorGenFailure, kWaitFailed);
    // A slow cancel: the request's event stays unset until it has finished.
    if (const auto finishes = CancelFinishesFor(handle)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      if (*finishes > deadline) {
        SleepUntil(deadline);
        return kWaitTimeout;
      }
      SleepUntil(*finishes);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeoutMs = static_cast<std::uint32_t>(std::max<std::int64_t>(0, left.count()));
    }
    return ForwardingHidPlatform::WaitForSingleObject(handle, timeoutMs);
  }
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override {
    if (Injected(SimCall::GetOverlappedResult, device)) return Fail(kErrorGenFailure);
    if (const auto finishes = CancelFinishesFor(EventOfDevice(device))) {
      if (!wait) return Fail(kErrorIoIncomplete);
      SleepUntil(*finishes);
    }
    return ForwardingHidPlatform::GetOverlappedResult(device, overlapped, transferred, wait);
  }
  bool CancelIo(PlatformHandle device) override {
    if (Injected(SimCall::CancelIo, device)) return Fail(kErrorGenFailure);
    {
      const std::lock_guard lock(mutex_);
      if (cancelLatency_.count() > 0) cancelledAt_[device] = std::chrono::steady_clock::now();
    }
    return ForwardingHidPlatform::CancelIo(device);
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A sleep may end early where the timer is coarse (mingw under Wine): the
  // time is checked, not trusted.
  static void SleepUntil(TimePoint when) {
    while (std::chrono::steady_clock::now() < when) std::this_thread::sleep_until(when);
  }

  // Logs the call; true when an injected fault hits it. An injected error
  // stands as the thread's last error until its next call.
  bool Injected(SimCall call, PlatformHandle handle) {
    const bool injected = seen_->Take(call, handle);
    if (!injected) {
      const std::lock_guard lock(mutex_);
      injectedErrors_.erase(std::this_thread::get_id());
    }
    return injected;
  }
  bool Fail(std::uint32_t error) { return FailWith<bool>(error, false); }
  template <typename T>
  T FailWith(std::uint32_t error, T value) {
    const std::lock_guard lock(mutex_);
    injectedErrors_[std::this_thread::get_id()] = error;
    return value;
  }
  PlatformHandle EventOfDevice(PlatformHandle device) {
    const std::lock_guard lock(mutex_);
    const auto found = eventOf_.find(device);
    return found == eventOf_.end() ? 0 : found->second;
  }

  // When a cancelled request on the device whose write event this is will
  // have finished, while that is still to come.
  std::optional<TimePoint> CancelFinishesFor(PlatformHandle event) {
    const std::lock_guard lock(mutex_);
    for (const auto& [device, at] : cancelledAt_) {
      const auto found = eventOf_.find(device);
      if (found == eventOf_.end() || found->second != event || event == 0) continue;
      const TimePoint finishes = at + cancelLatency_;
      if (finishes > std::chrono::steady_clock::now()) return finishes;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::map<std::thread::id, std::uint32_t> injectedErrors_;
  std::optional<PlatformVersion> version_;
  std::chrono::milliseconds cancelLatency_{0};
  std::map<PlatformHandle, PlatformHandle> eventOf_;  // device -> its last write's event
  std::map<PlatformHandle, TimePoint> cancelledAt_;
};

}  // namespace vexa::testing

namespace vexa::testing {

// The simulated bus a test keeps, seen through an instrumented seam: the
// code under test is handed this object, which the test also asks what the
// bus did (its opens, writes and resources) and what the seam saw (its call
// log, waits and input-buffer counts), and through which it injects faults.
class BusHolder {
 protected:
  explicit BusHolder(std::vector<sim::SimInterface> interfaces) : bus_(std::move(interfaces)) {}
  sim::SimHidBus bus_;
};

class InstrumentedSimBus : private BusHolder, public InstrumentedHidPlatform {
 public:
  explicit InstrumentedSimBus(std::vector<sim::SimInterface> interfaces = {})
      : BusHolder(std::move(interfaces)), InstrumentedHidPlatform(bus_) {}

  sim::SimHidBus& simulated() { return bus_; }

  std::size_t Add(sim::SimInterface device) { return bus_.Add(std::move(device)); }
  void Unplug(std::size_t index) { bus_.Unplug(index); }
  void Plug(std::size_t index) { bus_.Plug(index); }
  void SetOpenError(std::size_t index, std::uint32_t code) { bus_.SetOpenError(index, code); }
  std::string PathOf(std::size_t index) const { return bus_.PathOf(index); }
  sim::SimResources Resources() const { return bus_.Resources(); }
  std::vector<sim::OpenAttempt> OpenAttempts() const { return bus_.OpenAttempts(); }
  std::vector<sim::ReceivedWrite> ReceivedWrites() const { return bus_.ReceivedWrites(); }
  bool IsOpenDevice(PlatformHandle handle) const { return bus_.IsOpenDevice(handle); }
  bool IsOpenEvent(PlatformHandle handle) const { return bus_.IsOpenEvent(handle); }
};

}  // namespace vexa::testing
