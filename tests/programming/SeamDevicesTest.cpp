// The command line's device API over the dialog's seam, on the simulated bus:
// the facts an enumeration gives, opens refused for each of their reasons
// with the platform's code, and each way a write can end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/Recorder.h"
#include "device/sim/SimHidBus.h"
#include "programming/SeamDevices.h"
#include "tests/support/ForwardingHidPlatform.h"
#include "tests/support/SimRecorders.h"

namespace vexa {

// gtest finds these printers by argument-dependent lookup, which does not see into an unnamed
// namespace, so they stand outside the one below. The case structs further down are declared
// inside it and keep their printers beside them.
void PrintTo(OpenFailure failure, std::ostream* os) { *os << static_cast<int>(failure); }
void PrintTo(WriteVerdict verdict, std::ostream* os) { *os << static_cast<int>(verdict); }

namespace {

using namespace testing_sim;
using namespace std::chrono_literals;
using sim::SimHidBus;
using sim::WriteBehaviour;

// The devices over a bus the test keeps, with the platform's words for a code.
std::unique_ptr<SeamDevices> DevicesOn(SimHidBus& bus) {
  // The forwarder only passes calls on to the bus, so a test can still script and inspect it while
  // the devices own the forwarder. The bus has to outlive the devices, which is why each test
  // declares it first.
  return std::make_unique<SeamDevices>(std::make_unique<testing::ForwardingHidPlatform>(bus),
                                       [](std::uint32_t code) { return "words for " + std::to_string(code); });
}

// A full 64-byte frame: the report id, the payload length 2, the payload AB CD, then zeros.
std::vector<std::uint8_t> Report() {
  std::vector<std::uint8_t> report(64, 0);
  report[0] = kOutputReportId;
  report[1] = 2;
  report[2] = 0xAB;
  report[3] = 0xCD;
  return report;
}

// Three kinds of interface in one listing: a free recorder, a keyboard, and a recorder that
// another holder has open exclusively. The facts are checked by index, so they must come in bus
// order.
TEST(SeamDevicesEnumeration, GivesThePathsIdsAndOpensOnlyTheRecorders) {
  SimHidBus bus({PluggedInto("1-4", Recorder(u"VX1", 1)), Keyboard(), HeldBy(sim::Hold::Exclusive, Recorder(u"VX2"))});
  auto devices = DevicesOn(bus);
  const HidEnumeration enumeration = devices->Enumerate(nullptr);
  ASSERT_TRUE(enumeration.listed);
  ASSERT_EQ(enumeration.interfaces.size(), 3u);

  const HidInterfaceFacts& recorder = enumeration.interfaces[0];
  EXPECT_EQ(recorder.path, bus.PathOf(0));
  EXPECT_EQ(recorder.vendorId, RecorderVendorId);
  EXPECT_EQ(recorder.interfaceNumber, 1);
  EXPECT_EQ(recorder.port, "1-4");
  EXPECT_EQ(recorder.serial, u"VX1");
  EXPECT_EQ(recorder.reportLengths, (HidReportLengths{64, 64}));
  EXPECT_EQ(recorder.openFailure, OpenFailure::None);

  const HidInterfaceFacts& keyboard = enumeration.interfaces[1];
  EXPECT_EQ(keyboard.vendorId, 0x046D);
  // A serial is only known once the interface has been opened, and the keyboard is left alone.
  EXPECT_FALSE(keyboard.serial.has_value());

  const HidInterfaceFacts& held = enumeration.interfaces[2];
  EXPECT_EQ(held.openFailure, OpenFailure::InUse);
  ASSERT_TRUE(held.openError.has_value());
  EXPECT_EQ(held.openError->code, kErrorSharingViolation);
  // The text shows that the code, 32 for a sharing violation, went through the function given to
  // DevicesOn.
  EXPECT_EQ(held.openError->text, "words for 32");
  EXPECT_FALSE(held.serial.has_value());
}

// An open can fail in two ways here: a real second handle (hold), where the bus itself yields the
// sharing violation, or a code forced on it (openError, 0 for none). An empty code means that the
// open succeeds.
struct OpenCase {
  const char* name;
  sim::Hold hold;
  std::uint32_t openError;
  OpenFailure failure;
  std::optional<std::int64_t> code;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

const OpenCase kOpenCases[] = {
    {"Free", sim::Hold::None, 0, OpenFailure::None, std::nullopt},
    {"HeldSharedIsInUse", sim::Hold::Shared, 0, OpenFailure::InUse, kErrorSharingViolation},
    {"HeldExclusivelyIsInUse", sim::Hold::Exclusive, 0, OpenFailure::InUse, kErrorSharingViolation},
    {"AccessDeniedIsRefused", sim::Hold::None, kErrorAccessDenied, OpenFailure::Refused, kErrorAccessDenied},
    {"NotConnectedIsGone", sim::Hold::None, kErrorDeviceNotConnected, OpenFailure::Gone, kErrorDeviceNotConnected},
    {"FileNotFoundIsGone", sim::Hold::None, kErrorFileNotFound, OpenFailure::Gone, kErrorFileNotFound},
    {"AnyOtherCodeIsOther", sim::Hold::None, kErrorGenFailure, OpenFailure::Other, kErrorGenFailure},
};

class SeamOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SeamOpen, TellsWhyItFailedWithThePlatformsCode) {
  const OpenCase& c = GetParam();
  SimInterface recorder = Recorder(u"VX1");
  SimHidBus bus({recorder});
  auto devices = DevicesOn(bus);
  // Enumerated while the interface is still free and no error is set, so the hold or the code can
  // only meet the OpenExclusive below.
  const HidInterfaceFacts facts = devices->Enumerate(nullptr).interfaces.at(0);
  // Another program's open, as the hold says.
  PlatformHandle other = kInvalidHandle;
  if (c.hold != sim::Hold::None) {
    other = bus.OpenDevice(facts.path.c_str(), c.hold == sim::Hold::Shared ? ShareMode::Shared : ShareMode::Exclusive);
    ASSERT_NE(other, kInvalidHandle);
  }
  // Set after the other program's open, which would otherwise meet the forced error itself.
  bus.SetOpenError(0, c.openError);

  const HidOpenResult opened = devices->OpenExclusive(facts);
  EXPECT_EQ(opened.device != nullptr, c.failure == OpenFailure::None);
  EXPECT_EQ(opened.failure, c.failure);
  // Reduces the error to its code, so that a missing error and a wrong code are caught by one
  // comparison.
  EXPECT_EQ(opened.error ? std::optional<std::int64_t>(opened.error->code) : std::nullopt, c.code);
  if (opened.device) {
    EXPECT_EQ(opened.serial, u"VX1");
  }
  if (other != kInvalidHandle) bus.CloseHandle(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeamOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  WriteBehaviour behaviour;
  WriteVerdict verdict;
  // The platform has not given the request back, so its outcome is still to come.
  bool stillHeld;
  std::optional<std::int64_t> code;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Timeout and Stuck both outlast the wait and differ in the cancel: a request that ends when
// cancelled is TimedOut, one that never ends is Failed and still held. Neither carries a code, nor
// does a short write, as no platform call reported an error.
const WriteCase kWriteCases[] = {
    {"Taken", WriteBehaviour::Ok, WriteVerdict::Written, false, std::nullopt},
    {"RefusedAtOnce", WriteBehaviour::Refuse, WriteVerdict::Failed, false, kErrorInvalidParameter},
    {"FailedLater", WriteBehaviour::Fail, WriteVerdict::Failed, false, kErrorGenFailure},
    {"NeverTakenButCancelled", WriteBehaviour::Timeout, WriteVerdict::TimedOut, false, std::nullopt},
    {"CutShort", WriteBehaviour::Short, WriteVerdict::Short, false, std::nullopt},
    {"CancelledAndNeverGivenBack", WriteBehaviour::Stuck, WriteVerdict::Failed, true, std::nullopt},
};

class SeamWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SeamWrite, EndsAsTheWriterJudgedIt) {
  const WriteCase& c = GetParam();
  SimInterface recorder = Recorder(u"VX1");
  recorder.write = c.behaviour;
  SimHidBus bus({recorder});
  auto devices = DevicesOn(bus);
  HidOpenResult opened = devices->OpenExclusive(devices->Enumerate(nullptr).interfaces.at(0));
  ASSERT_NE(opened.device, nullptr);

  // Short, so that the cases that never complete do not hold up the run.
  const HidWriteOutcome outcome = opened.device->Write(Report(), 20ms);
  EXPECT_EQ(outcome.verdict, c.verdict);
  EXPECT_EQ(outcome.stillHeld, c.stillHeld);
  EXPECT_EQ(outcome.error ? std::optional<std::int64_t>(outcome.error->code) : std::nullopt, c.code);
  if (c.verdict == WriteVerdict::Written) {
    ASSERT_EQ(bus.ReceivedWrites().size(), 1u);
    EXPECT_EQ(bus.ReceivedWrites()[0].bytes, Report());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeamWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorder needs 200 ms and the write allows 10, so Write returns with the request still under
// way and the real result has to be fetched afterwards.
TEST(SeamWrite, AWriteTakenAfterItWasGivenUpIsTheLateOutcome) {
  SimInterface recorder = Recorder(u"VX1");
  recorder.write = WriteBehaviour::Late;
  recorder.slowMs = 200;
  SimHidBus bus({recorder});
  auto devices = DevicesOn(bus);
  HidOpenResult opened = devices->OpenExclusive(devices->Enumerate(nullptr).interfaces.at(0));
  ASSERT_NE(opened.device, nullptr);

  const HidWriteOutcome outcome = opened.device->Write(Report(), 10ms);
  ASSERT_EQ(outcome.verdict, WriteVerdict::Failed);
  ASSERT_TRUE(outcome.stillHeld);
  std::optional<bool> late;
  // An empty result means not known yet. The loop tests for presence, not for the value, so a late
  // false ends it too. It gives up after 100 slices of 100 ms, about ten seconds, and late then
  // stays empty and fails the check below.
  for (int slice = 0; slice < 100 && !late; ++slice) late = opened.device->AwaitLateOutcome(100ms);
  EXPECT_EQ(late, std::optional<bool>(true));
}

}  // namespace
}  // namespace vexa
