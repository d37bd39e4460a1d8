#pragma once
// An in-memory bus of HID interfaces behind the device seam, for tests and
// demos. It behaves as the platform does where the device code can tell
// (errors, sharing, overlapped completion), records what the code did to it
// (opens, reports written, resources still held) and can fail any call at any
// position.

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

#include "device/HidPlatform.h"
#include "device/Recorder.h"

namespace vexa::sim {

// How another program holds an interface.
enum class Hold { None, Exclusive, Shared };

// What happens to a write request on an interface.
enum class WriteBehaviour {
  Ok,           // written at once
  Refuse,       // refused at once (not pending)
  Fail,         // goes pending, then completes with failure at once
  Timeout,      // stays pending until cancelled
  Slow,         // goes pending, completes after slowMs
  Short,        // goes pending, completes at once with one byte fewer than a whole report
  ShortAtOnce,  // written at once, one byte fewer than a whole report
  Stuck,        // stays pending, and a cancel does not end it either
  Late,         // goes pending, a cancel does not end it, and it completes whole after slowMs
};

struct SimInterface {
  std::uint16_t vendorId = RecorderVendorId;
  std::uint16_t productId = RecorderProductId;
  std::u16string serial;  // UTF-16 as the device reports it
  bool serialReadFails = false;
  int interfaceNumber = -1;  // >= 0: the path carries "&mi_NN"
  std::string path;          // replaces the synthesised path when set
  std::string port;          // where it is plugged in, as the platform would name it; empty: none
  Hold heldBy = Hold::None;
  std::uint16_t inputReportLength = 64;
  std::uint16_t outputReportLength = 64;
  bool capabilitiesFail = false;  // no preparsed data
  WriteBehaviour write = WriteBehaviour::Ok;
  std::uint32_t slowMs = 0;
  unsigned unplugAfterOpens = 0;  // > 0: gone once its Nth open has been closed
  std::uint32_t openDelayMs = 0;  // every open of the interface takes this long
  std::uint32_t openError = 0;    // > 0: every open fails with this platform code
  // Set: the interface is not there at first, and arrives this long after
  // the bus's time began (SetTimeSource).
  std::optional<std::uint32_t> arriveAtMs;
};

// Every seam operation, as the tests' instrumented seam counts and logs them
// and injects faults into them (tests/support/InstrumentedHidPlatform.h).
enum class SimCall {
  GetHidClass,
  GetPresentInterfaces,
  EnumInterface,
  GetInterfaceDetail,
  DestroyInterfaceSet,
  AllocateMemory,
  FreeMemory,
  OpenDevice,
  GetAttributes,
  GetSerialNumber,
  GetPreparsedData,
  GetCapabilities,
  FreePreparsedData,
  GetPlatformVersion,
  SetInputBufferCount,
  CreateAutoResetEvent,
  ResetEvent,
  CloseHandle,
  WriteFile,
  WaitForSingleObject,
  GetOverlappedResult,
  CancelIo,
  GetInterfacePort,
  Count_
};
const char* SimCallName(SimCall call);

struct OpenAttempt {
  std::string path;
  bool shared = false;
  bool succeeded = false;
  std::uint32_t error = 0;
};

// A write the bus received: the interface it went to and its bytes.
struct ReceivedWrite {
  std::size_t interfaceIndex = 0;
  std::vector<std::uint8_t> bytes;  // exactly the length asked for

  // The bytes as lower-case hex, two digits each, for reports of a demo run.
  std::string Hex() const;
};

// What is still held; all zero after code that releases everything.
struct SimResources {
  int deviceHandles = 0;
  int events = 0;
  int interfaceSets = 0;
  int memoryBlocks = 0;
  int preparsedData = 0;
  int outstandingWrites = 0;  // not completed, or completed and never collected
  bool operator==(const SimResources&) const = default;
};

class SimHidBus final : public HidPlatform {
 public:
  SimHidBus() = default;
  explicit SimHidBus(std::vector<SimInterface> interfaces);

  // --- set-up ----------------------------------------------------------------
  // Adds an interface (announced as an arrival, unless it arrives later).
  std::size_t Add(SimInterface device);
  // The interface disappears: no longer enumerated, opened or written
  // (announced as a removal).
  void Unplug(std::size_t index);
  // An interface unplugged before is there again (announced as an arrival).
  void Plug(std::size_t index);
  // Opens of the interface fail with this code from now on (0: they do not),
  // unannounced, as when udev changes a node's access.
  void SetOpenError(std::size_t index, std::uint32_t code);

  // --- time and announcements ---------------------------------------------------
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
  // The clock that arrivals (arriveAtMs) are timed by; their time begins now.
  // Until it is set: the steady clock, from the bus's construction.
  void SetTimeSource(TimeSource now);
  // Called, outside the bus's lock, each time an interface arrives or leaves;
  // an empty function stops the announcements.
  void SetAnnouncementListener(std::function<void()> announce);
  // When the next interface planned to arrive does; none when none is.
  std::optional<std::chrono::steady_clock::time_point> NextArrival() const;
  // Brings in every interface whose arrival time has come, announcing each.
  // Enumerations do it too, so arrivals happen with or without a listener.
  void BringInArrivals();
  // --- observation ------------------------------------------------------------
  std::string PathOf(std::size_t index) const;
  // The latest kHistoryLength opens and writes are kept, so that a demo
  // running for hours keeps its memory.
  static constexpr std::size_t kHistoryLength = 1u << 16;
  SimResources Resources() const;
  // How often a request was asked to be cancelled (the simulated dialog's report).
  unsigned Cancels() const;
  // The latest kHistoryLength opens.
  std::vector<OpenAttempt> OpenAttempts() const;
  std::vector<ReceivedWrite> ReceivedWrites() const;
  // Handles the bus still counts as open, for use by a test that owns them.
  bool IsOpenDevice(PlatformHandle handle) const;
  bool IsOpenEvent(PlatformHandle handle) const;

  // --- the seam ----------------------------------------------------------------
  void GetHidClass(InterfaceClassId& out) override;
  InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) override;
  bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                     InterfaceRecord& record) override;
  bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                          std::uint32_t* requiredSize) override;
  bool DestroyInterfaceSet(InterfaceSet set) override;
  bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                        std::uint32_t* requiredSize) override;
  void* AllocateMemory(std::size_t size) override;
  void FreeMemory(void* block) override;
  PlatformHandle OpenDevice(const char* path, ShareMode share) override;
  std::uint32_t LastError() override;
  bool GetAttributes(PlatformHandle device, HidAttributes& attributes) override;
  bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) override;
  bool GetPreparsedData(PlatformHandle device, PreparsedData& data) override;
  std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) override;
  bool FreePreparsedData(PreparsedData data) override;
  bool GetPlatformVersion(PlatformVersion& version) override;
  bool SetInputBufferCount(PlatformHandle device, std::uint32_t count) override;
  PlatformHandle CreateAutoResetEvent() override;
  bool ResetEvent(PlatformHandle event) override;
  bool CloseHandle(PlatformHandle handle) override;
  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override;
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override;
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override;
  bool CancelIo(PlatformHandle device) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Device {
    SimInterface config;
    bool plugged = true;
    unsigned opens = 0;
  };
  Device NewDevice(SimInterface config) const;
  bool CloseHandleLocked(PlatformHandle handle, bool& unplugged);
  void Announce();
  struct OpenDeviceState {
    std::size_t index = 0;
    bool shared = false;
  };
  struct Pending {
    PlatformHandle device = 0;
    PlatformHandle event = 0;
    const OverlappedBlock* overlapped = nullptr;
    bool completes = false;  // false: pending until cancelled
    bool ignoresCancel = false;
    Clock::time_point completeAt{};
    bool succeeds = false;
    std::uint32_t transferred = 0;
    std::uint32_t error = 0;
    bool collected = false;
  };

  bool Fail(std::uint32_t error);
  PlatformHandle NewHandle();
  void DelayOpen(const char* path);
  std::string PathOfLocked(std::size_t index) const;
  void IndexPathLocked(std::size_t index);
  // The plugged interface with this path (the first added, when several
  // share it), or devices_.size(): looked up, not searched, so that a bus of
  // many interfaces opens each in constant time.
  std::size_t PluggedIndexOfLocked(const std::string& path) const;
  const Device* DeviceOf(PlatformHandle handle) const;
  // Marks finished requests done and signals their events.
  void Settle(Clock::time_point now);
  bool IsDone(const Pending& request, Clock::time_point now) const;
  Pending* RequestFor(PlatformHandle device, const OverlappedBlock& overlapped);

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  TimeSource now_;
  Clock::time_point timeBegan_{};
  std::function<void()> announce_;
  std::unordered_map<std::string, std::vector<std::size_t>> indicesByPath_;
  PlatformVersion version_{kPlatformWin32Nt, 10, 0};
  // How long a cancelled request takes to finish, as on the platform.
  static constexpr std::chrono::milliseconds kCancelLatency{5};
  std::intptr_t nextHandle_ = 0x100;
  std::map<InterfaceSet, std::vector<std::size_t>> sets_;
  std::map<void*, std::size_t> blocks_;
  std::map<PlatformHandle, OpenDeviceState> openDevices_;
  std::map<PlatformHandle, bool> events_;  // signalled
  std::map<PreparsedData, std::size_t> preparsed_;
  std::vector<Pending> requests_;
  unsigned cancels_ = 0;
  std::deque<OpenAttempt> openAttempts_;
  std::vector<ReceivedWrite> receivedWrites_;
};

}  // namespace vexa::sim
