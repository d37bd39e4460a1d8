/*
 * Implements Windows-style HID and overlapped I/O calls on hidraw nodes, sysfs and flock. A caller
 * takes a snapshot set, walks its members to a device path, opens that path, then starts writes
 * and collects each result through the overlapped block it was started with. Sets, devices, events
 * and preparsed data sit in maps keyed by handle under one mutex, and each open device has a
 * second mutex for its requests. Slow work such as sysfs reads, waits and thread joins is done
 * outside the platform's mutex. Failures leave a code per thread, so LastError must be read on the
 * thread that made the call.
 */
#include "device/linux/LinuxHidPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "device/HidrawPath.h"
#include "device/ProviderSupport.h"
#include "device/TextEncoding.h"
#include "device/linux/PlatformErrors.h"
#include "device/linux/UniqueFd.h"
#include "device/linux/WriteRequest.h"

namespace vexa {

using hidraw::AutoResetEvent;
using hidraw::HidrawNode;
using hidraw::UniqueFd;
using hidraw::WriteOutcome;
using hidraw::WriteRequest;

namespace {

// Per thread, as the platform keeps it.
thread_local std::uint32_t t_lastError = kErrorSuccess;

// Returns false so that a caller can set the code and leave in one statement. Write also ends this
// way with kErrorIoPending, although its request has started.
bool Fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

PlatformHandle FailHandle(std::uint32_t error, PlatformHandle failed) {
  t_lastError = error;
  return failed;
}

// Clears the thread's code too. Calls that return a plain true leave it alone, so after those
// LastError may still show an older failure.
bool Succeed() {
  t_lastError = kErrorSuccess;
  return true;
}

}  // namespace

// One open hidraw node, its lock taken, with the overlapped writes made on it.
class LinuxHidPlatform::Device {
 public:
  Device(HidrawNode node, UniqueFd fd) : node_(std::move(node)), fd_(std::move(fd)) {}
  // The node's descriptor closes only after every request thread has gone.
  ~Device() { StopAll(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The reference lives as long as the Device, so callers keep the pointer from FindDevice while
  // they use it.
  const HidrawNode& node() const { return node_; }

  // Starts one write and returns without waiting. Even a good start answers false, with
  // kErrorIoPending; the outcome comes later through Result. The block's address is the key to the
  // request, so the caller must pass the same block there and keep it in place until then.
  bool Write(const void* data, std::uint32_t length, std::uint32_t* written, OverlappedBlock& overlapped,
             const std::shared_ptr<AutoResetEvent>& event) {
    std::lock_guard lock(mutex_);
    auto previous = requests_.find(&overlapped);
    // The block still belongs to a request in flight; reusing it would lose that one.
    if (previous != requests_.end() && !previous->second->Done()) return Fail(kErrorInvalidParameter);
    // Comes after the busy check, so a refused call leaves the event of the request in flight
    // untouched, and before the start, so that the signal of a quick write is not wiped out.
    if (event) event->Reset();  // a new request starts with its event clear

    // Always on the request's own thread: a hidraw node takes a report
    // synchronously, however it was opened, and a stuck device must not hold
    // the caller past its write timeout.
    if (written != nullptr) *written = 0;
    // The bytes are copied, so the caller may reuse its buffer once this returns. A null pointer
    // with length 0 gives an empty report.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto request = WriteRequest::StartPending(fd_.get(), std::vector<std::uint8_t>(bytes, bytes + length), event);
    if (!request) return Fail(kErrorNotEnoughMemory);
    requests_[&overlapped] = std::move(request);
    // The request never sees the block, so this pending status stands until Result records the
    // outcome, even if the write has long ended.
    overlapped.internal = hidraw::kStatusPending;
    overlapped.internalHigh = 0;
    return Fail(kErrorIoPending);
  }

  // Gives the outcome of the last request started with this block. Without wait, one still running
  // gives kErrorIoIncomplete and the block stays as it was. A finished request remains in the map,
  // so it can be asked about again.
  bool Result(OverlappedBlock& overlapped, std::uint32_t* transferred, bool wait) {
    // This shared copy keeps the request alive after the lock is dropped, even if Write replaces
    // the map entry meanwhile.
    std::shared_ptr<WriteRequest> request;
    {
      std::lock_guard lock(mutex_);
      auto found = requests_.find(&overlapped);
      if (found == requests_.end()) return Fail(kErrorInvalidParameter);
      request = found->second;
    }
    // Waited for outside the lock, so that a cancel or close can get through.
    const std::optional<WriteOutcome> outcome = wait ? request->Await() : request->Outcome();
    if (!outcome) return Fail(kErrorIoIncomplete);
    const std::uint32_t counted = Counted(*outcome, request->ReportId());
    const std::uint32_t error = SeamError(*outcome);
    Record(overlapped, counted, error);
    if (transferred != nullptr) *transferred = counted;
    return outcome->succeeded ? Succeed() : Fail(error);
  }

  // Like CancelIo on Windows, this reaches only the writes that the given thread started; those of
  // other threads go on. The requests stay in the map, so Result can still report how they ended.
  void CancelFrom(std::thread::id issuer) {
    std::lock_guard lock(mutex_);
    for (auto& [block, request] : requests_) {
      if (request->issuer() == issuer) request->Cancel();
    }
  }

  // Closing a handle ends its requests, as on the platform.
  void StopAll() {
    // Requests are stopped but not removed, and CloseHandle calls this before the destructor does,
    // so Stop must bear a second call on the same request.
    std::lock_guard lock(mutex_);
    for (auto& [block, request] : requests_) request->Stop();
  }

 private:
  // The kernel counts the id byte it took; the seam counts as Windows does
  // (CountedReportBytes).
  static std::uint32_t Counted(const WriteOutcome& outcome, std::uint8_t reportId) {
    return outcome.succeeded ? CountedReportBytes(static_cast<std::uint32_t>(outcome.taken), reportId) : 0;
  }
  // ECANCELED is picked out before the general mapping, because Record tells a cancelled write
  // from a failed one by kErrorOperationAborted.
  static std::uint32_t SeamError(const WriteOutcome& outcome) {
    if (outcome.succeeded) return kErrorSuccess;
    return outcome.error == ECANCELED ? kErrorOperationAborted : hidraw::ErrorFromErrno(outcome.error);
  }
  // The block keeps only success, cancelled or unsuccessful; the exact error reaches the caller
  // through LastError.
  static void Record(OverlappedBlock& overlapped, std::uint32_t counted, std::uint32_t error) {
    if (error == kErrorSuccess) {
      overlapped.internal = hidraw::kStatusSuccess;
    } else {
      overlapped.internal = error == kErrorOperationAborted ? hidraw::kStatusCancelled : hidraw::kStatusUnsuccessful;
    }
    overlapped.internalHigh = counted;
  }

  const HidrawNode node_;
  // Declared before requests_, so it is destroyed after them.
  const UniqueFd fd_;
  std::mutex mutex_;
  // Keyed by block address. A later write with the same block replaces the entry, so the map grows
  // with the number of different blocks, not of writes.
  std::map<const OverlappedBlock*, std::shared_ptr<WriteRequest>> requests_;
};

LinuxHidPlatform::LinuxHidPlatform(std::filesystem::path sysfsRoot, std::filesystem::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

LinuxHidPlatform::~LinuxHidPlatform() {
  std::map<PlatformHandle, std::shared_ptr<Device>> devices;
  {
    // The map is emptied under the lock, but the devices are stopped after it is released, since
    // stopping waits for their threads.
    std::lock_guard lock(mutex_);
    devices.swap(devices_);
  }
  for (auto& [handle, device] : devices) device->StopAll();
}

// Every caller holds mutex_. Sets, devices, events and preparsed data share this counter, which
// keeps their handles distinct: after 8 comes 12, whichever kind asks.
PlatformHandle LinuxHidPlatform::NewHandle() { return lastHandle_ += 4; }

// Hands out shared ownership, so a device closed by another thread in the meantime still exists
// until this caller lets go of it.
std::shared_ptr<LinuxHidPlatform::Device> LinuxHidPlatform::FindDevice(PlatformHandle handle) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(handle);
  return found == devices_.end() ? nullptr : found->second;
}

std::shared_ptr<AutoResetEvent> LinuxHidPlatform::FindEvent(PlatformHandle handle) const {
  std::lock_guard lock(mutex_);
  auto found = events_.find(handle);
  return found == events_.end() ? nullptr : found->second;
}

// The node an enumeration record names in its set. Lock held.
const HidrawNode* LinuxHidPlatform::SetMember(InterfaceSet set, const InterfaceRecord& record) const {
  auto found = sets_.find(set);
  // reserved is the member index plus one, so 0 marks a record that names nothing. With three
  // nodes in the set, 1 to 3 are accepted and 4 is refused.
  if (found == sets_.end() || record.reserved == 0 || record.reserved > found->second.size()) return nullptr;
  // Points into the set's own vector, which DestroyInterfaceSet may erase as soon as the lock is
  // released.
  return &found->second[record.reserved - 1];
}

// --- enumeration --------------------------------------------------------------

void LinuxHidPlatform::GetHidClass(InterfaceClassId& out) { out = kHidInterfaceClass; }

// A snapshot: what the caller walks stays put while nodes come and go.
InterfaceSet LinuxHidPlatform::GetPresentInterfaces(const InterfaceClassId& classId) {
  // Sysfs is read before the lock is taken, so other calls are not held up. A class other than HID
  // gives an empty set, not an error, and that set has to be destroyed too.
  std::vector<HidrawNode> nodes;
  if (classId == kHidInterfaceClass) nodes = hidraw::ListHidrawNodes(sysfsRoot_);
  std::lock_guard lock(mutex_);
  const InterfaceSet set = NewHandle();
  sets_.emplace(set, std::move(nodes));
  return set;
}

bool LinuxHidPlatform::EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                                     InterfaceRecord& record) {
  std::lock_guard lock(mutex_);
  auto found = sets_.find(set);
  if (found == sets_.end()) return Fail(kErrorInvalidHandle);
  // The caller must fill in size before the call, as SetupAPI requires of its own record.
  if (record.size != kInterfaceRecordSize) return Fail(kErrorInvalidUserBuffer);
  if (classId != kHidInterfaceClass || memberIndex >= found->second.size()) {
    // This is also how a normal walk ends, once the index reaches the number of nodes.
    return Fail(kErrorNoMoreItems);
  }
  record.classId = classId;
  record.flags = 1;  // SPINT_ACTIVE
  // An index rather than a pointer: a record that outlives its set is refused, because SetMember
  // looks the set up afresh.
  record.reserved = std::uintptr_t{memberIndex} + 1;
  return true;
}

bool LinuxHidPlatform::GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail,
                                          std::uint32_t detailSize, std::uint32_t* requiredSize) {
  std::lock_guard lock(mutex_);
  const HidrawNode* node = SetMember(set, record);
  if (node == nullptr) return Fail(kErrorInvalidParameter);
  // The path comes from the snapshot, so its node may have left since; OpenDevice is where that
  // shows.
  const std::uint32_t error = WriteInterfaceDetail(hidraw::DevicePathOf(*node), detail, detailSize, requiredSize);
  return error == kErrorSuccess ? true : Fail(error);
}

bool LinuxHidPlatform::GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                                        std::uint32_t* requiredSize) {
  std::lock_guard lock(mutex_);
  const HidrawNode* node = SetMember(set, record);
  if (node == nullptr) return Fail(kErrorInvalidParameter);
  const std::uint32_t error = WritePortText(node->port, port, portSize, requiredSize);
  return error == kErrorSuccess ? true : Fail(error);
}

bool LinuxHidPlatform::DestroyInterfaceSet(InterfaceSet set) {
  std::lock_guard lock(mutex_);
  return sets_.erase(set) != 0 ? true : Fail(kErrorInvalidHandle);
}

void* LinuxHidPlatform::AllocateMemory(std::size_t size) {
  // malloc(0) may return null, which would look like a lack of memory here, so one byte is
  // requested instead.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) Fail(kErrorNotEnoughMemory);
  return block;
}

void LinuxHidPlatform::FreeMemory(void* block) { std::free(block); }

// --- devices ------------------------------------------------------------------

// The path must still name the node it was made for: a node number now taken
// by another device is as gone as a removed one.
PlatformHandle LinuxHidPlatform::OpenDevice(const char* path, ShareMode share) {
  if (path == nullptr) return FailHandle(kErrorInvalidParameter, kInvalidHandle);
  const auto number = HidrawNumberInPath(path);
  auto node = number ? hidraw::ReadHidrawNode(sysfsRoot_, *number) : std::nullopt;
  if (!node || hidraw::DevicePathOf(*node) != path) return FailHandle(kErrorFileNotFound, kInvalidHandle);

  const std::filesystem::path file = devRoot_ / HidrawNodeName(*number);
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
  // hold the flock beyond the close here.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return FailHandle(hidraw::OpenErrorFromErrno(errno), kInvalidHandle);
  // The share modes: an exclusive open admits no other, a shared one admits
  // only shared ones.
  if (::flock(fd.get(), (share == ShareMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK, which becomes the sharing
    // violation a Windows caller expects.
    const std::uint32_t error = errno == EWOULDBLOCK ? kErrorSharingViolation : hidraw::ErrorFromErrno(errno);
    return FailHandle(error, kInvalidHandle);
  }

  auto device = std::make_shared<Device>(std::move(*node), std::move(fd));
  std::lock_guard lock(mutex_);
  const PlatformHandle handle = NewHandle();
  devices_.emplace(handle, std::move(device));
  Succeed();
  return handle;
}

std::uint32_t LinuxHidPlatform::LastError() { return t_lastError; }

// Answered from the node data read at the open, so it still works on an open handle after the
// recorder is unplugged.
bool LinuxHidPlatform::GetAttributes(PlatformHandle device, HidAttributes& attributes) {
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  attributes.size = sizeof attributes;
  attributes.vendorId = open->node().vendorId;
  attributes.productId = open->node().productId;
  attributes.versionNumber = 0;  // HID_ID does not carry the release number
  return true;
}

// Like the driver: the text and, where it fits, its terminator.
bool LinuxHidPlatform::GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) {
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  if (buffer == nullptr) return Fail(kErrorInvalidUserBuffer);
  WriteSerialNumber(Utf16FromUtf8(open->node().serial), buffer, bufferBytes);
  return true;
}

// Stores just the two report lengths under a handle of its own, which therefore stays valid after
// the device is closed, until FreePreparsedData.
bool LinuxHidPlatform::GetPreparsedData(PlatformHandle device, PreparsedData& data) {
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  const auto lengths = hidraw::ReadReportLengths(open->node());
  if (!lengths) return Fail(kErrorInvalidData);
  std::lock_guard lock(mutex_);
  data = NewHandle();
  preparsed_.emplace(data, *lengths);
  return true;
}

// Reports through its return value and leaves LastError alone. Only the two lengths are written;
// other fields of caps stay as the caller had them.
std::uint32_t LinuxHidPlatform::GetCapabilities(PreparsedData data, HidCapabilities& caps) {
  std::lock_guard lock(mutex_);
  auto found = preparsed_.find(data);
  if (found == preparsed_.end()) return kHidStatusInvalidPreparsedData;
  caps.inputReportByteLength = found->second.input;
  caps.outputReportByteLength = found->second.output;
  return kHidStatusSuccess;
}

bool LinuxHidPlatform::FreePreparsedData(PreparsedData data) {
  std::lock_guard lock(mutex_);
  return preparsed_.erase(data) != 0 ? true : Fail(kErrorInvalidParameter);
}

// The kernel's release as major and minor version, under a platform id of its own.
bool LinuxHidPlatform::GetPlatformVersion(PlatformVersion& version) {
  utsname system{};
  if (::uname(&system) != 0) return Fail(kErrorGenFailure);
  unsigned major = 0;
  unsigned minor = 0;
  // One number is enough: "6.8.0" gives 6 and 8, while a release of "6" leaves minor at 0.
  if (std::sscanf(system.release, "%u.%u", &major, &minor) < 1) return Fail(kErrorGenFailure);
  version.platformId = kPlatformLinux;
  version.majorVersion = major;
  version.minorVersion = minor;
  return true;
}

// hidraw keeps an input queue of its own size; there is nothing to set.
bool LinuxHidPlatform::SetInputBufferCount(PlatformHandle device, std::uint32_t /*count*/) {
  return FindDevice(device) ? true : Fail(kErrorInvalidHandle);
}

// --- events and overlapped writes ----------------------------------------------

PlatformHandle LinuxHidPlatform::CreateAutoResetEvent() {
  auto event = std::make_shared<AutoResetEvent>();
  std::lock_guard lock(mutex_);
  const PlatformHandle handle = NewHandle();
  events_.emplace(handle, std::move(event));
  return handle;
}

bool LinuxHidPlatform::ResetEvent(PlatformHandle event) {
  const auto found = FindEvent(event);
  if (!found) return Fail(kErrorInvalidHandle);
  found->Reset();
  return true;
}

// Closes events and devices. Sets and preparsed data have release calls of their own, and their
// handles are refused here.
bool LinuxHidPlatform::CloseHandle(PlatformHandle handle) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    if (events_.erase(handle) != 0) return true;
    auto found = devices_.find(handle);
    if (found == devices_.end()) return Fail(kErrorInvalidHandle);
    // Taken out of the map first, so later calls with this handle fail while the requests are
    // being stopped.
    device = std::move(found->second);
    devices_.erase(found);
  }
  // Outside the lock: its request threads are joined here.
  device->StopAll();
  return true;
}

// Handles and pointer are checked before anything starts, so a code other than kErrorIoPending
// means that this call began no write.
bool LinuxHidPlatform::WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                                 OverlappedBlock& overlapped) {
  if (written != nullptr) *written = 0;
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  std::shared_ptr<AutoResetEvent> event;
  // An event of 0 means none: the caller then learns of the end through GetOverlappedResult alone.
  if (overlapped.event != 0) {
    event = FindEvent(overlapped.event);
    if (!event) return Fail(kErrorInvalidHandle);
  }
  if (data == nullptr && length != 0) return Fail(kErrorInvalidUserBuffer);
  return open->Write(data, length, written, overlapped, event);
}

// Only events can be waited for; a device handle gives kWaitFailed. A wait that succeeds consumes
// the signal, so a second one times out unless the event is set again.
std::uint32_t LinuxHidPlatform::WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) {
  const auto event = FindEvent(handle);
  if (!event) {
    Fail(kErrorInvalidHandle);
    return kWaitFailed;
  }
  return event->Wait(timeoutMs) ? kWaitObject0 : kWaitTimeout;
}

bool LinuxHidPlatform::GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped,
                                           std::uint32_t* transferred, bool wait) {
  // Zeroed first, so an unknown handle or an unfinished request reports 0 bytes.
  if (transferred != nullptr) *transferred = 0;
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  return open->Result(overlapped, transferred, wait);
}

// True means that the cancel was passed on, even if this thread had no write on the device. The
// write may still be ending, so its result must be collected before the block is reused.
bool LinuxHidPlatform::CancelIo(PlatformHandle device) {
  const auto open = FindDevice(device);
  if (!open) return Fail(kErrorInvalidHandle);
  open->CancelFrom(std::this_thread::get_id());
  return true;
}

}  // namespace vexa
