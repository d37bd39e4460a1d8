#include "programming/SeamDevices.h"

#include <utility>

#include "device/DeviceOpen.h"
#include "device/HidConnection.h"
#include "device/HidrawPath.h"
#include "device/InterfaceEnumeration.h"
#include "device/PreparsedGuard.h"
#include "device/RecorderInventory.h"
#include "device/ScopedHandle.h"
#include "device/SerialNumber.h"
#include "programming/OutputReportWriter.h"
#include "programming/UnfinishedWrites.h"

namespace vexa {
namespace {

// Far more than any machine presents; only bounds a platform that never ends.
constexpr std::uint32_t kMaxInterfaces = 1u << 16;

std::optional<HidReportLengths> ReadReportLengths(HidPlatform& hid, PlatformHandle device) {
  PreparsedGuard preparsed(hid, device);
  if (!preparsed.obtained()) return std::nullopt;
  HidCapabilities caps;
  if (hid.GetCapabilities(preparsed.get(), caps) != kHidStatusSuccess) return std::nullopt;
  return HidReportLengths{caps.inputReportByteLength, caps.outputReportByteLength};
}

PlatformError SeamError(const ErrorDescription& describe, const char* call, std::uint32_t code) {
  return PlatformError{call, code, "", describe ? describe(code) : std::string()};
}

bool AttributesNameRecorder(const HidAttributes& attributes) {
  return attributes.vendorId == RecorderVendorId && attributes.productId == RecorderProductId;
}

// An interface opened exclusively, connected as the dialog connects, with
// the dialog's writer for its writes.
class OpenedSeamHid final : public OpenedHid {
 public:
  // `describe` belongs to the devices, which outlive what they open.
  OpenedSeamHid(HidPlatform& hid, std::unique_ptr<HidConnection> connection, const ErrorDescription& describe)
      : hid_(hid), connection_(std::move(connection)), describe_(describe) {}
  // A connection whose cancelled write the platform never gave back is kept,
  // with that write's buffer, for the life of the process.
  ~OpenedSeamHid() override {
    CloseRecorder(hid_, *connection_);
    if (HasUnfinishedWrite(*connection_)) KeepForProcessLife(std::move(connection_));
  }
  OpenedSeamHid(const OpenedSeamHid&) = delete;
  OpenedSeamHid& operator=(const OpenedSeamHid&) = delete;

  HidWriteOutcome Write(const std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) override {
    connection_->writeTimeoutMs = static_cast<std::uint32_t>(timeout.count());
    OutputReportFrame frame(connection_->outputReportLength);
    frame.Assign(report.data(), report.size());
    WriteDetail detail;
    const TransferStatus status = WriteOutputReport(hid_, *connection_, frame, detail);
    HidWriteOutcome outcome;
    outcome.stillHeld = HasUnfinishedWrite(*connection_);
    outcome.sentWhileStopping = detail.sentWhileCancelling;
    outcome.refusedAtOnce = detail.refusedAtOnce;
    if (detail.platformError != 0) outcome.error = SeamError(describe_, "WriteFile", detail.platformError);
    outcome.verdict = Verdict(status, outcome);
    return outcome;
  }

  std::optional<bool> AwaitLateOutcome(std::chrono::milliseconds wait) override {
    if (!HasUnfinishedWrite(*connection_)) return false;
    return AwaitUnfinishedWrite(hid_, *connection_, static_cast<std::uint32_t>(wait.count()));
  }

 private:
  // The writer's Failed covers a request it cancelled and never got back,
  // a failure the platform named, and a count short of the whole report.
  static WriteVerdict Verdict(TransferStatus status, const HidWriteOutcome& outcome) {
    switch (status) {
      case TransferStatus::Ok: return WriteVerdict::Written;
      case TransferStatus::TimedOut: return WriteVerdict::TimedOut;
      default: break;
    }
    if (outcome.error && OpenFailureOfCode(static_cast<std::uint32_t>(outcome.error->code)) == OpenFailure::Gone) {
      return WriteVerdict::Gone;
    }
    return outcome.error || outcome.stillHeld ? WriteVerdict::Failed : WriteVerdict::Short;
  }

  HidPlatform& hid_;
  std::unique_ptr<HidConnection> connection_;
  const ErrorDescription& describe_;
};

}  // namespace

OpenFailure OpenFailureOfCode(std::uint32_t code) {
  switch (code) {
    case kErrorSharingViolation: return OpenFailure::InUse;
    case kErrorAccessDenied: return OpenFailure::Refused;
    case kErrorFileNotFound:
    case kErrorDeviceNotConnected: return OpenFailure::Gone;
    default: return OpenFailure::Other;
  }
}

SeamDevices::SeamDevices(std::unique_ptr<HidPlatform> platform, ErrorDescription describe)
    : platform_(std::move(platform)), describe_(std::move(describe)) {}

SeamDevices::~SeamDevices() = default;

PlatformError SeamDevices::ErrorOf(const char* call, std::uint32_t code) const {
  return SeamError(describe_, call, code);
}

// Opens shared, as the lookup's open does, but tells an interface whose
// attributes cannot be read from one whose attributes name another device.
void SeamDevices::Examine(HidInterfaceFacts& facts) {
  HidPlatform& hid = *platform_;
  // A failure that names no code still counts as one.
  const auto failed = [&](const char* call) {
    const std::uint32_t code = hid.LastError() != kErrorSuccess ? hid.LastError() : kErrorGenFailure;
    facts.openFailure = OpenFailureOfCode(code);
    facts.openError = ErrorOf(call, code);
  };
  ScopedHandle device(hid, hid.OpenDevice(facts.path.c_str(), ShareMode::Shared));
  if (!device.valid()) return failed("CreateFile");
  HidAttributes attributes;
  attributes.size = sizeof attributes;
  if (!hid.GetAttributes(device.get(), attributes)) return failed("HidD_GetAttributes");
  if (!AttributesNameRecorder(attributes)) {
    facts.idsDisagree = true;
    return;
  }
  std::u16string serial;
  if (ReadFullSerial(hid, device.get(), serial)) facts.serial = std::move(serial);
  facts.reportLengths = ReadReportLengths(hid, device.get());
}

// The ids and the interface number are the path's, as Windows writes them;
// only an interface whose path names the recorder is opened.
HidEnumeration SeamDevices::Enumerate(const std::atomic<bool>* stop, const PortChoice& examined) {
  HidEnumeration enumeration;
  InterfaceEnumeration interfaces(*platform_);
  enumeration.listed = interfaces.valid();
  if (!enumeration.listed) enumeration.error = ErrorOf("SetupDiGetClassDevs", platform_->LastError());
  for (std::uint32_t index = 0; interfaces.valid() && index < kMaxInterfaces; ++index) {
    if (stop != nullptr && stop->load()) {
      enumeration.interrupted = true;
      break;
    }
    HidInterfaceFacts facts;
    const InterfaceEnumeration::Member member = interfaces.At(index, facts.path);
    if (member == InterfaceEnumeration::Member::End) break;
    IdsOfPath(facts.path, facts.vendorId, facts.productId);
    // A replayed Linux recording names its hidraw nodes in its paths.
    if (const auto node = HidrawNumberInPath(facts.path)) facts.node = "/dev/" + HidrawNodeName(*node);
    facts.interfaceNumber = InterfaceNumberOfPath(facts.path);
    if (member == InterfaceEnumeration::Member::Path && PathNamesRecorder(facts.path)) {
      facts.recorderInterface = true;
      facts.port = interfaces.PortAt(index, kMaxPortBytes);
      if (!examined || examined(facts.port)) {
        Examine(facts);
      } else {
        facts.notExamined = true;
      }
    }
    enumeration.interfaces.push_back(std::move(facts));
  }
  return enumeration;
}

HidOpenResult SeamDevices::OpenExclusive(const HidInterfaceFacts& facts) {
  HidPlatform& hid = *platform_;
  std::uint32_t lastError = 0;
  ScopedHandle device(hid, OpenRecorderPathExclusively(hid, facts.path.c_str(), lastError));
  if (!device.valid()) {
    // Opened, but its attributes name another device now: the recorder is gone.
    if (lastError == kErrorSuccess) return {nullptr, OpenFailure::Gone, std::nullopt, std::nullopt};
    return {nullptr, OpenFailureOfCode(lastError), ErrorOf("CreateFile", lastError), std::nullopt};
  }
  std::optional<std::u16string> serial;
  if (std::u16string read; ReadFullSerial(hid, device.get(), read)) serial = std::move(read);
  auto connection = std::make_unique<HidConnection>();
  PrepareHidConnection(*connection);
  if (ConnectOpenedInterface(hid, *connection, device.release()) != TransferStatus::Ok) {
    return {nullptr, OpenFailure::Other, ErrorOf("CreateEvent", hid.LastError()), std::nullopt};
  }
  return {std::make_unique<OpenedSeamHid>(hid, std::move(connection), describe_), OpenFailure::None, std::nullopt,
          std::move(serial)};
}

}  // namespace vexa
