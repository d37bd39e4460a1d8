// What an operator reads when Linux refuses: every errno an open or a write
// of a recorder's node can meet, as the command line says it, its own words
// beside the kernel's name and the C library's words. The devices are a
// stand-in of the command line's device API that fails as the hidraw
// backend fails (its errno mapping is hidraw's own, device/linux/Errno.h);
// the fake trees and the kernel run show the backend meeting them.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/Recorder.h"
#include "device/linux/Errno.h"

namespace vexa::cli {
namespace {

// One recorder on one node; its open or its write fails with an errno.
class FailingDevices final : public HidDevices {
 public:
  FailingDevices(int openErrno, int writeErrno, bool takesPart)
      : openErrno_(openErrno), writeErrno_(writeErrno), takesPart_(takesPart) {}

  HidEnumeration Enumerate(const std::atomic<bool>*, const PortChoice& = {}) override {
    HidInterfaceFacts facts;
    facts.path = facts.node = "/dev/hidraw0";
    facts.vendorId = RecorderVendorId;
    facts.productId = RecorderProductId;
    facts.interfaceNumber = 0;
    facts.usbDevice = "1/2";
    facts.port = "1-1";
    facts.recorderInterface = true;
    facts.serial = u"VX1";
    facts.reportLengths = HidReportLengths{64, 64};
    HidEnumeration enumeration;
    enumeration.listed = true;
    enumeration.interfaces.push_back(facts);
    return enumeration;
  }

  HidOpenResult OpenExclusive(const HidInterfaceFacts&) override {
    if (openErrno_ != 0) {
      return {nullptr, hidraw::OpenFailureOfErrno(openErrno_), hidraw::ErrnoError("open", openErrno_), std::nullopt};
    }
    return {std::make_unique<Node>(writeErrno_, takesPart_), OpenFailure::None, std::nullopt, u"VX1"};
  }

 private:
  class Node final : public OpenedHid {
   public:
    Node(int writeErrno, bool takesPart) : writeErrno_(writeErrno), takesPart_(takesPart) {}
    HidWriteOutcome Write(const std::vector<std::uint8_t>&, std::chrono::milliseconds) override {
      if (takesPart_) return {WriteVerdict::Short, std::nullopt, false, false, false};
      return {hidraw::WriteVerdictOfErrno(writeErrno_), hidraw::ErrnoError("write", writeErrno_), false, false, false};
    }
    std::optional<bool> AwaitLateOutcome(std::chrono::milliseconds) override { return false; }

   private:
    int writeErrno_;
    bool takesPart_;
  };

  int openErrno_;
  int writeErrno_;
  bool takesPart_;
};

struct CauseCase {
  const char* name;
  int openErrno;
  int writeErrno;
  bool takesPart;
  std::string line;  // what the error stream ends with
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

const CauseCase kCauses[] = {
    {"OpenRefused", EACCES, 0, false,
     "vexa-update: connect failed: access to the recorder was denied (EACCES: Permission denied)\n"},
    {"OpenHeld", EBUSY, 0, false,
     "vexa-update: connect failed: the recorder is in use by another program (EBUSY: Device or resource busy)\n"},
    {"OpenNodeGone", ENOENT, 0, false,
     "vexa-update: connect failed: the recorder is no longer connected (ENOENT: No such file or directory)\n"},
    {"OpenDeviceGone", ENODEV, 0, false,
     "vexa-update: connect failed: the recorder is no longer connected (ENODEV: No such device)\n"},
    {"WriteIo", 0, EIO, false,
     "vexa-update: write failed: the recorder did not take the report (EIO: Input/output error)\n"},
    {"WriteStalled", 0, EPIPE, false,
     "vexa-update: write failed: the recorder did not take the report (EPIPE: Broken pipe)\n"},
    {"WriteTimedOutInTheKernel", 0, ETIMEDOUT, false,
     "vexa-update: write failed: the recorder did not take the report (ETIMEDOUT: Connection timed out)\n"},
    {"WriteShutDown", 0, ESHUTDOWN, false,
     "vexa-update: write failed: the recorder is no longer connected (ESHUTDOWN: Cannot send after transport "
     "endpoint shutdown)\n"},
    {"WriteDeviceGone", 0, ENODEV, false,
     "vexa-update: write failed: the recorder is no longer connected (ENODEV: No such device)\n"},
    {"WriteProtocolError", 0, EPROTO, false,
     "vexa-update: write failed: the recorder did not take the report (EPROTO: Protocol error)\n"},
    {"WriteInvalid", 0, EINVAL, false,
     "vexa-update: write failed: the recorder did not take the report (EINVAL: Invalid argument)\n"},
    {"WriteTakenInPart", 0, 0, true, "vexa-update: write failed: the recorder did not take the whole report\n"},
};

class ErrnoCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(ErrnoCause, NamesTheKernelsErrorBesideOurWords) {
  const CauseCase& c = GetParam();
  const std::vector<const char*> argv{"vexa-update", "program", "--wait", "0"};
  std::ostringstream out, err;
  std::atomic<bool> interrupted{false};
  CliEnvironment environment{
      out,         err,
      interrupted, [&] { return std::make_unique<FailingDevices>(c.openErrno, c.writeErrno, c.takesPart); },
      nullptr,     "bench",
      {}};
  EXPECT_EQ(RunCli(static_cast<int>(argv.size()), argv.data(), environment), kExitFailed);
  const std::string said = err.str();
  ASSERT_GE(said.size(), c.line.size()) << said;
  EXPECT_EQ(said.substr(said.size() - c.line.size()), c.line) << said;
  // A recorder another program holds is no attempt: waited for, then told.
  const bool attempted = hidraw::OpenFailureOfErrno(c.openErrno) != OpenFailure::InUse;
  EXPECT_EQ(out.str().find("failed.") != std::string::npos, attempted) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrnoCause, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::cli
