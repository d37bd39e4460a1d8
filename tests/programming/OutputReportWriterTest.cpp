#include "programming/OutputReportWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "programming/PackageNumberRecord.h"
#include "tests/support/InstrumentedHidPlatform.h"
#include "tests/programming/HandOpenedConnection.h"
#include "tests/support/ForwardingHidPlatform.h"

namespace vexa {

void PrintTo(TransferStatus status, std::ostream* os) { *os << static_cast<int>(status); }

namespace {

using sim::SimCall;
// The bus seen through the tests' instrumented seam: its call log, faults and waits.
using SimHidBus = testing::InstrumentedSimBus;
using sim::SimInterface;
using sim::WriteBehaviour;
using Bytes = std::vector<std::uint8_t>;

SimInterface Recorder(std::uint16_t outputReportLength, WriteBehaviour write = WriteBehaviour::Ok,
                      std::uint32_t slowMs = 0) {
  SimInterface device;
  device.serial = u"A1";
  device.outputReportLength = outputReportLength;
  device.write = write;
  device.slowMs = slowMs;
  return device;
}

// One simulated recorder with a connection opened to it by hand.
struct SimRecorder {
  explicit SimRecorder(const SimInterface& device)
      : bus({device}), link(bus, bus.PathOf(0), device.outputReportLength) {
    // Long enough that a writer which does not wait for a cancelled request
    // returns before the request has finished.
    bus.SetCancelLatency(std::chrono::milliseconds(50));
  }
  HidConnection& connection() { return link.connection; }
  TransferStatus Write(const Bytes& payload) {
    return WritePayload(bus, link.connection, payload.data(), static_cast<std::uint16_t>(payload.size()));
  }

  SimHidBus bus;
  HandOpenedConnection link;
};

// No byte is zero, and neighbouring chunks differ, so a chunk out of place
// or a stale byte behind a chunk shows.
Bytes Payload(std::size_t length) {
  Bytes payload(length);
  std::iota(payload.begin(), payload.end(), std::uint8_t{1});
  return payload;
}

// The report that must carry payload[offset, offset + chunk): id, chunk
// length, chunk, zeros up to the report length.
Bytes ExpectedReport(const Bytes& payload, std::size_t offset, std::size_t chunk, std::size_t reportLength) {
  Bytes report(reportLength, 0);
  report[0] = 0x3F;
  report[1] = static_cast<std::uint8_t>(chunk);
  std::copy_n(payload.begin() + offset, chunk, report.begin() + 2);
  return report;
}

std::vector<Bytes> Sent(const SimHidBus& bus) {
  std::vector<Bytes> reports;
  for (const sim::ReceivedWrite& request : bus.ReceivedWrites()) reports.push_back(request.bytes);
  return reports;
}

std::vector<Bytes> ExpectedReports(const Bytes& payload, const std::vector<std::size_t>& chunks,
                                   std::size_t reportLength) {
  std::vector<Bytes> reports;
  std::size_t offset = 0;
  for (std::size_t chunk : chunks) {
    reports.push_back(ExpectedReport(payload, offset, chunk, reportLength));
    offset += chunk;
  }
  return reports;
}

// --- framing -------------------------------------------------------------------

struct FramingCase {
  const char* name;
  std::size_t payloadBytes;
  std::vector<std::size_t> chunks;
};

const FramingCase kFramings[] = {
    {"RecordSizeInOneReport", 24, {24}},
    {"SixtyTwoFillOneReport", 62, {62}},
    {"SixtyThreeSpillOneByte", 63, {62, 1}},
    {"HundredTwentyFourInTwoFullReports", 124, {62, 62}},
    {"EmptySendsNothing", 0, {}},
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class WriterFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(WriterFraming, SendsEachChunkInAReportOfTheDeclaredLength) {
  const FramingCase& c = GetParam();
  SimRecorder recorder(Recorder(64));
  const Bytes payload = Payload(c.payloadBytes);

  EXPECT_EQ(recorder.Write(payload), TransferStatus::Ok);

  EXPECT_EQ(Sent(recorder.bus), ExpectedReports(payload, c.chunks, 64));
  EXPECT_EQ(recorder.bus.Calls(SimCall::WriteFile), c.chunks.size());
}

INSTANTIATE_TEST_SUITE_P(Payloads, WriterFraming, ::testing::ValuesIn(kFramings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterRecord, GoesOutAsOneReportBehindIdAndLength) {
  SimRecorder recorder(Recorder(64));
  const PackageNumberRecord record = MakePackageNumberRecord();

  ASSERT_EQ(WritePayload(recorder.bus, recorder.connection(), record.data(), record.size()), TransferStatus::Ok);

  Bytes expected = {0x3F, 0x18, 0x0B, 0x00, 0x11, 0x00, 0x89, 0x0A, 0x01, 0x00, 0x07, 0x00, 0x00,
                    0x00, 0x17, 0x00, 'T',  'O',  'R',  'V',  'A',  '0',  '2',  '0',  0x00, 0x00};
  expected.resize(64, 0);
  EXPECT_EQ(Sent(recorder.bus), std::vector<Bytes>{expected});
}

// --- the declared output report length -------------------------------------------

struct ReportLengthCase {
  const char* name;
  std::uint16_t reportLength;
  std::size_t payloadBytes;
  TransferStatus expected;
  std::vector<std::size_t> chunks;  // what goes out
};

const ReportLengthCase kReportLengths[] = {
    {"LongerThanTheFrameBuffer", 1024, 24, TransferStatus::Ok, {24}},
    {"OneByteLongerThanTheFrameBuffer", 261, 24, TransferStatus::Ok, {24}},
    {"AsLongAsTheFrameBuffer", 260, 24, TransferStatus::Ok, {24}},
    {"LargestDeclarable", 65535, 124, TransferStatus::Ok, {62, 62}},
    {"ExactlyTheFrame", 26, 24, TransferStatus::Ok, {24}},
    {"ExactlyAOneByteFrame", 3, 1, TransferStatus::Ok, {1}},
    {"OneByteShortOfTheFrame", 25, 24, TransferStatus::Failed, {}},
    {"TenBytes", 10, 24, TransferStatus::Failed, {}},
    {"CapabilitiesUnread", 0, 24, TransferStatus::Failed, {}},
    {"TooShortForAFullChunk", 63, 124, TransferStatus::Failed, {}},
};

void PrintTo(const ReportLengthCase& c, std::ostream* os) { *os << c.name; }

class WriterReportLength : public ::testing::TestWithParam<ReportLengthCase> {};

TEST_P(WriterReportLength, SendsWholeReportsOrNothing) {
  const ReportLengthCase& c = GetParam();
  SimRecorder recorder(Recorder(c.reportLength));
  const Bytes payload = Payload(c.payloadBytes);

  EXPECT_EQ(recorder.Write(payload), c.expected);

  EXPECT_EQ(Sent(recorder.bus), ExpectedReports(payload, c.chunks, c.reportLength));
  EXPECT_EQ(recorder.bus.Calls(SimCall::WriteFile), c.chunks.size());
}

INSTANTIATE_TEST_SUITE_P(Lengths, WriterReportLength, ::testing::ValuesIn(kReportLengths),
                         [](const auto& info) { return std::string(info.param.name); });

// --- outcome of each write ---------------------------------------------------------

struct StatusCase {
  const char* name;
  WriteBehaviour write;
  std::uint32_t slowMs;
  std::uint32_t writeTimeoutMs;
  std::optional<SimCall> failing;  // a platform call that fails once
  bool open;
  TransferStatus expected;
  std::size_t reportsSent;  // of the two the payload needs
  unsigned cancels;
};

constexpr std::uint32_t kTimeout = kWriteTimeoutMs;

const StatusCase kStatuses[] = {
    {"WrittenAtOnce", WriteBehaviour::Ok, 0, kTimeout, {}, true, TransferStatus::Ok, 2, 0},
    {"PendingThenDoneWithinTheTimeout", WriteBehaviour::Slow, 100, kTimeout, {}, true, TransferStatus::Ok, 2, 0},
    {"StillPendingAtTheTimeout", WriteBehaviour::Timeout, 0, kTimeout, {}, true, TransferStatus::TimedOut, 1, 1},
    {"DoneOnlyAfterTheTimeout", WriteBehaviour::Slow, 800, kTimeout, {}, true, TransferStatus::TimedOut, 1, 1},
    {"DoneOnlyAfterTheConnectionsShorterTimeout",
     WriteBehaviour::Slow,
     250,
     50,
     {},
     true,
     TransferStatus::TimedOut,
     1,
     1},
    {"RefusedAtOnce", WriteBehaviour::Refuse, 0, kTimeout, {}, true, TransferStatus::Failed, 1, 0},
    {"CompletedWithFailure", WriteBehaviour::Fail, 0, kTimeout, {}, true, TransferStatus::Failed, 1, 0},
    {"CompletedOneByteShort", WriteBehaviour::Short, 0, kTimeout, {}, true, TransferStatus::Failed, 1, 0},
    {"WrittenOneByteShortAtOnce", WriteBehaviour::ShortAtOnce, 0, kTimeout, {}, true, TransferStatus::Failed, 1, 0},
    {"WaitFails", WriteBehaviour::Timeout, 0, kTimeout, SimCall::WaitForSingleObject, true, TransferStatus::Failed, 1,
     1},
    {"ConnectionNotOpen", WriteBehaviour::Ok, 0, kTimeout, {}, false, TransferStatus::NotOpen, 0, 0},
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WriterStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(WriterStatus, ReportsTheOutcomeAndLeavesNoRequestBehind) {
  const StatusCase& c = GetParam();
  SimRecorder recorder(Recorder(64, c.write, c.slowMs));
  HidConnection& connection = recorder.connection();
  connection.writeTimeoutMs = c.writeTimeoutMs;
  connection.isOpen = c.open ? 1 : 0;
  if (c.failing) recorder.bus.FailCall(*c.failing);
  const Bytes payload = Payload(124);

  EXPECT_EQ(recorder.Write(payload), c.expected);

  EXPECT_EQ(recorder.bus.ReceivedWrites().size(), c.reportsSent);
  EXPECT_EQ(recorder.bus.Calls(SimCall::CancelIo), c.cancels);
  EXPECT_EQ(recorder.bus.Resources().outstandingWrites, 0);
  // The writer leaves the connection as it found it.
  EXPECT_EQ(connection.isOpen, c.open ? 1 : 0);
  EXPECT_TRUE(recorder.bus.IsOpenDevice(connection.handle));
}

INSTANTIATE_TEST_SUITE_P(Behaviours, WriterStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the platform's count of the bytes written ------------------------------------

// The sim bus with the count of every write it completes replaced: the
// counts a platform may give for one 64-byte report with id 0x3F.
class CountingAs final : public testing::ForwardingHidPlatform {
 public:
  CountingAs(HidPlatform& inner, std::uint32_t count) : ForwardingHidPlatform(inner), count_(count) {}
  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override {
    const bool atOnce = ForwardingHidPlatform::WriteFile(device, data, length, written, overlapped);
    if (atOnce && written != nullptr) *written = count_;
    return atOnce;
  }
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override {
    const bool done = ForwardingHidPlatform::GetOverlappedResult(device, overlapped, transferred, wait);
    if (done && transferred != nullptr) *transferred = count_;
    return done;
  }

 private:
  std::uint32_t count_;
};

struct CompletionCase {
  const char* name;
  std::uint32_t count;  // of a 64-byte report with id 0x3F
  TransferStatus expected;
};

const CompletionCase kCompletions[] = {
    // Windows' HID class driver leaves the id out: a whole report is 63.
    {"WholeWithoutTheId", 63, TransferStatus::Ok}, {"WholeWithTheId", 64, TransferStatus::Ok},
    {"OneByteShort", 62, TransferStatus::Failed},  {"OnlyTheId", 1, TransferStatus::Failed},
    {"Nothing", 0, TransferStatus::Failed},
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class WriterCompletion : public ::testing::TestWithParam<std::tuple<CompletionCase, WriteBehaviour>> {};

TEST_P(WriterCompletion, TakesTheCountAsThePlatformGivesIt) {
  const auto& [c, write] = GetParam();
  SimRecorder recorder(Recorder(64, write, 20));
  CountingAs platform(recorder.bus, c.count);
  const Bytes payload = Payload(124);

  EXPECT_EQ(WritePayload(platform, recorder.connection(), payload.data(), static_cast<std::uint16_t>(payload.size())),
            c.expected);

  // A report not written whole ends the payload there.
  EXPECT_EQ(recorder.bus.ReceivedWrites().size(), c.expected == TransferStatus::Ok ? 2u : 1u);
  EXPECT_EQ(recorder.bus.Resources().outstandingWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, WriterCompletion,
                         ::testing::Combine(::testing::ValuesIn(kCompletions),
                                            ::testing::Values(WriteBehaviour::Ok, WriteBehaviour::Slow)),
                         [](const auto& info) {
                           const bool atOnce = std::get<1>(info.param) == WriteBehaviour::Ok;
                           return std::string(std::get<0>(info.param).name) + (atOnce ? "AtOnce" : "Pending");
                         });

// The count each provider gives for a whole report: the id byte is left
// out, the 0 of a device without report ids is not.
struct CountedCase {
  const char* name;
  std::uint32_t taken;
  std::uint8_t reportId;
  std::uint32_t counted;
};

const CountedCase kCounted[] = {
    {"RecorderReport", 64, 0x3F, 63}, {"HighestId", 64, 0xFF, 63},  {"NoReportIds", 64, 0x00, 64},
    {"OnlyTheIdTaken", 1, 0x3F, 0},   {"NothingTaken", 0, 0x3F, 0}, {"NothingTakenWithoutIds", 0, 0x00, 0},
};

void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.name; }

class CountedBytes : public ::testing::TestWithParam<CountedCase> {};

TEST_P(CountedBytes, LeaveANonZeroIdOut) {
  const CountedCase& c = GetParam();
  EXPECT_EQ(CountedReportBytes(c.taken, c.reportId), c.counted);
}

INSTANTIATE_TEST_SUITE_P(Reports, CountedBytes, ::testing::ValuesIn(kCounted),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that never finishes a cancelled request: the writer still
// returns, and the buffer the request was sent from is kept with the
// connection, which takes no further write while the platform may use it.
TEST(WriterCancelNeverFinishes, FailsAndKeepsTheBufferWithTheConnection) {
  SimRecorder recorder(Recorder(64, WriteBehaviour::Stuck));
  recorder.connection().writeTimeoutMs = 50;
  const Bytes payload = Payload(124);

  EXPECT_EQ(recorder.Write(payload), TransferStatus::Failed);

  EXPECT_EQ(recorder.bus.Calls(SimCall::CancelIo), 1u);
  EXPECT_EQ(recorder.bus.Resources().outstandingWrites, 1) << "the request is still under way";
  ASSERT_TRUE(HasUnfinishedWrite(recorder.connection()));
  const Bytes& kept = recorder.connection().unfinishedWriteBuffer;
  ASSERT_GE(kept.size(), 64u);
  EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 64), ExpectedReport(payload, 0, 62, 64))
      << "the very frame that was sent";

  EXPECT_EQ(recorder.Write(payload), TransferStatus::Failed);
  EXPECT_EQ(recorder.bus.Calls(SimCall::WriteFile), 1u) << "no request reuses a block still in use";
}

TEST(WriterCancelFinishes, KeepsNothingBack) {
  SimRecorder recorder(Recorder(64, WriteBehaviour::Timeout));
  recorder.connection().writeTimeoutMs = 50;
  EXPECT_EQ(recorder.Write(Payload(24)), TransferStatus::TimedOut);
  EXPECT_FALSE(HasUnfinishedWrite(recorder.connection()));
  EXPECT_EQ(recorder.bus.Resources().outstandingWrites, 0);
}

// --- a write given up on that the recorder takes as it is cancelled ----------------

// The writer's wait for each write times out the moment the recorder takes
// the report: the race a recorder that is slow to take the report runs
// against the write timeout, made certain.
class FirstWaitTimesOut final : public testing::ForwardingHidPlatform {
 public:
  using ForwardingHidPlatform::ForwardingHidPlatform;
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override {
    if (!waited_) {
      waited_ = true;
      return kWaitTimeout;
    }
    return ForwardingHidPlatform::WaitForSingleObject(handle, timeoutMs);
  }

 private:
  bool waited_ = false;
};

struct CancelledCase {
  const char* name;
  WriteBehaviour write;
  std::size_t payloadBytes;
  bool sentWhileCancelling;
};

const CancelledCase kCancelled[] = {
    // Late: the request cannot be cancelled, as a Linux USB write cannot.
    {"TakenWhole", WriteBehaviour::Late, 24, true},
    {"TakenWholeButMoreReportsWereToFollow", WriteBehaviour::Late, 124, false},
    {"TakenOneByteShort", WriteBehaviour::Short, 24, false},
    {"Failed", WriteBehaviour::Fail, 24, false},
    {"CancelledAsAsked", WriteBehaviour::Timeout, 24, false},
};

void PrintTo(const CancelledCase& c, std::ostream* os) { *os << c.name; }

class WriterCancelled : public ::testing::TestWithParam<CancelledCase> {};

// A write given up on stays given up (the dialog's verdict on it is
// "failed."), but whether the recorder took the payload whole all the same is
// told, so that a caller keeping a ledger does not write the record twice.
TEST_P(WriterCancelled, TellsWhetherThePayloadWentOutAllTheSame) {
  const CancelledCase& c = GetParam();
  SimRecorder recorder(Recorder(64, c.write));
  FirstWaitTimesOut platform(recorder.bus);
  const Bytes payload = Payload(c.payloadBytes);
  WriteDetail detail;

  EXPECT_EQ(
      WritePayload(platform, recorder.connection(), payload.data(), static_cast<std::uint16_t>(payload.size()), detail),
      TransferStatus::TimedOut);

  EXPECT_EQ(detail.sentWhileCancelling, c.sentWhileCancelling);
  EXPECT_EQ(recorder.bus.ReceivedWrites().size(), 1u) << "nothing is sent after a report given up on";
  EXPECT_EQ(recorder.bus.Calls(SimCall::CancelIo), 1u);
  EXPECT_FALSE(HasUnfinishedWrite(recorder.connection()));
  EXPECT_EQ(recorder.bus.Resources().outstandingWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WriterCancelled, ::testing::ValuesIn(kCancelled),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterTimeout, WaitsTheConnectionsWriteTimeoutBeforeGivingUp) {
  SimRecorder recorder(Recorder(64, WriteBehaviour::Timeout));

  ASSERT_EQ(recorder.Write(Payload(24)), TransferStatus::TimedOut);

  const std::vector<std::uint32_t> waits = recorder.bus.WaitTimeouts();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front(), kWriteTimeoutMs) << "the request is given its whole write timeout";
  EXPECT_EQ(recorder.bus.CallLog().back().call, SimCall::GetOverlappedResult) << "the cancelled request is collected";
}

}  // namespace
}  // namespace vexa
