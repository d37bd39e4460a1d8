#include "device/linux/HidrawDevices.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "device/HidrawPath.h"
#include "device/Recorder.h"
#include "device/TextEncoding.h"
#include "device/linux/Errno.h"
#include "device/linux/SysfsHidraw.h"
#include "device/linux/UniqueFd.h"
#include "device/linux/WriteRequest.h"

namespace vexa {
namespace {

using hidraw::HidrawNode;
using hidraw::UniqueFd;
using hidraw::WriteOutcome;
using hidraw::WriteRequest;

// How long a write given up on may take to end once cancelled: one still
// waiting for room ends at once; one inside the kernel does not end for it.
constexpr std::chrono::milliseconds kCancelWait{50};

struct NodeOpen {
  UniqueFd fd;
  OpenFailure failure = OpenFailure::None;
  std::optional<PlatformError> error;
};

NodeOpen Refusal(const char* call, int error) {
  return {UniqueFd(), hidraw::OpenFailureOfErrno(error), hidraw::ErrnoError(call, error)};
}

// Opens a node for writing without waiting, and takes its lock: a shared
// one admits other shared ones, an exclusive one no other.
NodeOpen OpenNode(const std::string& path, int lock) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Refusal("open", errno);
  if (::flock(fd.get(), lock | LOCK_NB) != 0) return Refusal("flock", errno);
  return {std::move(fd), OpenFailure::None, std::nullopt};
}

bool NamesRecorder(const HidrawNode& node) {
  return node.vendorId == RecorderVendorId && node.productId == RecorderProductId;
}

HidInterfaceFacts FactsOf(const HidrawNode& node, const std::filesystem::path& devRoot) {
  HidInterfaceFacts facts;
  facts.path = (devRoot / HidrawNodeName(node.number)).string();
  facts.node = facts.path;
  facts.vendorId = node.vendorId;
  facts.productId = node.productId;
  facts.interfaceNumber = node.interfaceNumber;
  facts.usbDevice = node.usbDevice;
  facts.port = node.port;
  return facts;
}

// What only the recorder's nodes need: the serial number, the report
// lengths, and whether this user may open the node and nobody holds it.
void ExamineRecorder(const HidrawNode& node, HidInterfaceFacts& facts) {
  facts.recorderInterface = true;
  facts.serial = Utf16FromUtf8(node.serial);
  if (const auto lengths = hidraw::ReadReportLengths(node)) facts.reportLengths = {lengths->input, lengths->output};
  NodeOpen probe = OpenNode(facts.path, LOCK_SH);
  facts.openFailure = probe.failure;
  facts.openError = std::move(probe.error);
}

// The node an enumerated path names, read afresh; nothing when it is gone or
// now belongs to another device than the one enumerated.
std::optional<HidrawNode> SameNodeAgain(const std::filesystem::path& sysfsRoot, const HidInterfaceFacts& facts) {
  const auto number = HidrawNumberOfName(std::filesystem::path(facts.path).filename().native());
  if (!number) return std::nullopt;
  auto node = hidraw::ReadHidrawNode(sysfsRoot, *number);
  if (!node || node->vendorId != facts.vendorId || node->productId != facts.productId ||
      node->usbDevice != facts.usbDevice) {
    return std::nullopt;
  }
  return node;
}

class OpenedHidraw final : public OpenedHid {
 public:
  explicit OpenedHidraw(UniqueFd fd) : fd_(std::move(fd)) {}
  // A write still inside the kernel is waited for before the node closes.
  ~OpenedHidraw() override {
    if (request_) request_->Stop();
  }
  OpenedHidraw(const OpenedHidraw&) = delete;
  OpenedHidraw& operator=(const OpenedHidraw&) = delete;

  HidWriteOutcome Write(const std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) override {
    if (request_ && !request_->Done()) return {WriteVerdict::Failed, std::nullopt, true, false, false};
    if (request_) request_->Stop();
    reportBytes_ = report.size();
    request_ = WriteRequest::StartPending(fd_.get(), report);
    if (!request_) return {WriteVerdict::Failed, hidraw::ErrnoError("write", EAGAIN), false, false};
    if (const auto outcome = request_->AwaitFor(timeout)) return Judged(*outcome);
    return GivenUp();
  }

  std::optional<bool> AwaitLateOutcome(std::chrono::milliseconds wait) override {
    if (!request_) return false;
    const auto outcome = request_->AwaitFor(wait);
    if (!outcome) return std::nullopt;
    return Whole(*outcome);
  }

 private:
  bool Whole(const WriteOutcome& outcome) const { return outcome.succeeded && outcome.taken == reportBytes_; }

  HidWriteOutcome Judged(const WriteOutcome& outcome) const {
    if (Whole(outcome)) return {WriteVerdict::Written, std::nullopt, false, false};
    if (outcome.succeeded) return {WriteVerdict::Short, std::nullopt, false, false};
    return {hidraw::WriteVerdictOfErrno(outcome.error), hidraw::ErrnoError("write", outcome.error), false, false};
  }

  // The timeout has passed: a request still waiting for room is cancelled;
  // one the kernel has is held until the kernel gives it back.
  HidWriteOutcome GivenUp() {
    request_->Cancel();
    const auto outcome = request_->AwaitFor(kCancelWait);
    if (!outcome) return {WriteVerdict::TimedOut, std::nullopt, true, false};
    return {WriteVerdict::TimedOut, std::nullopt, false, Whole(*outcome)};
  }

  UniqueFd fd_;
  std::size_t reportBytes_ = 0;
  std::shared_ptr<WriteRequest> request_;
};

}  // namespace

HidrawDevices::HidrawDevices(std::filesystem::path sysfsRoot, std::filesystem::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

// No hidraw class (the module not loaded) is an empty list, not a failure.
HidEnumeration HidrawDevices::Enumerate(const std::atomic<bool>* stop, const PortChoice& examined) {
  HidEnumeration enumeration;
  enumeration.listed = true;
  for (const HidrawNode& node : hidraw::ListHidrawNodes(sysfsRoot_)) {
    if (stop != nullptr && stop->load()) {
      enumeration.interrupted = true;
      break;
    }
    HidInterfaceFacts facts = FactsOf(node, devRoot_);
    if (NamesRecorder(node)) {
      if (!examined || examined(facts.port)) {
        ExamineRecorder(node, facts);
      } else {
        facts.recorderInterface = true;
        facts.notExamined = true;
      }
    }
    enumeration.interfaces.push_back(std::move(facts));
  }
  return enumeration;
}

HidOpenResult HidrawDevices::OpenExclusive(const HidInterfaceFacts& facts) {
  NodeOpen opened = OpenNode(facts.path, LOCK_EX);
  if (!opened.fd.valid()) return {nullptr, opened.failure, std::move(opened.error), std::nullopt};
  // The node's number may have gone to another device since the enumeration.
  const auto node = SameNodeAgain(sysfsRoot_, facts);
  if (!node) return {nullptr, OpenFailure::Gone, std::nullopt, std::nullopt};
  return {std::make_unique<OpenedHidraw>(std::move(opened.fd)), OpenFailure::None, std::nullopt,
          Utf16FromUtf8(node->serial)};
}

}  // namespace vexa
