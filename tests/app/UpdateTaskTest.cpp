#include "app/UpdateTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "device/HidConnection.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/UnfinishedWrites.h"
#include "tests/support/InstrumentedHidPlatform.h"
#include "tests/support/RecordingLogSink.h"

namespace vexa {
namespace {

using sim::SimCall;
using sim::SimInterface;
using sim::WriteBehaviour;
using Events = std::vector<std::string>;

SimInterface Recorder(std::u16string serial, WriteBehaviour write = WriteBehaviour::Ok) {
  SimInterface device;
  device.serial = std::move(serial);
  device.write = write;
  return device;
}

DeviceSerialTable TableOf(std::vector<const char*> serials) {
  DeviceSerialTable table;
  // The caller must pass no more serials than the table has entries, and each must fit its entry
  // together with the terminating null.
  for (std::size_t i = 0; i < serials.size(); ++i) std::strcpy(table.entries[i], serials[i]);
  return table;
}

// Each element is one logged text, so the end of the connect line and the start of the programming
// line are expected in a single piece.
const Events kSuccess = {"<clear>", "\r\nConnecting to VEXA ... ", "passed.\r\nProgramming TORVA Version...",
                         "passed.\r\n", "The update operation was successful!\r\nPlease power cycle the device.\r\n"};

class UpdateTask : public ::testing::Test {
 protected:
  unsigned Run(std::vector<SimInterface> devices, DeviceSerialTable table) {
    bus = std::make_unique<testing::InstrumentedSimBus>(std::move(devices));
    serials = table;
    TaskContext context{*bus, log, serials, &outcome};
    return UpdateThreadProc(&context);
  }

  std::unique_ptr<testing::InstrumentedSimBus> bus;
  testing::RecordingLogSink log;
  DeviceSerialTable serials;
  // Starts at a value that no test expects, so a task that forgets to report its outcome fails the
  // comparison.
  UpdateOutcome outcome = UpdateOutcome::NotRun;
};

TEST_F(UpdateTask, SuccessWritesTheRecordOnceAndLogsTheFourTexts) {
  EXPECT_EQ(Run({Recorder(u"A1")}, TableOf({"A1"})), kUpdateExitDone);
  EXPECT_EQ(log.events(), kSuccess);
  EXPECT_EQ(outcome, UpdateOutcome::Programmed);

  const auto requests = bus->ReceivedWrites();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].bytes.size(), 64u);
  EXPECT_EQ(requests[0].bytes[0], 0x3F);
  EXPECT_EQ(requests[0].bytes[1], 24);
  const PackageNumberRecord record = MakePackageNumberRecord();
  // The record starts after the two leading bytes. Only as many bytes as the record has are
  // compared; what fills the rest of the 64 is not checked.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), requests[0].bytes.begin() + 2));
  EXPECT_EQ(bus->Resources(), sim::SimResources{}) << "the connection is closed";
}

TEST_F(UpdateTask, FailedConnectLogsFailedAndWritesNothing) {
  // The bus offers A1 but the table asks for B2, so the task finds nothing to open and stops
  // before it creates events or writes.
  EXPECT_EQ(Run({Recorder(u"A1")}, TableOf({"B2"})), kUpdateExitConnectFailed);
  EXPECT_EQ(log.events(), (Events{"<clear>", "\r\nConnecting to VEXA ... ", "failed.\r\n"}));
  EXPECT_EQ(outcome, UpdateOutcome::ConnectFailed);
  EXPECT_EQ(bus->Calls(SimCall::WriteFile), 0u);
  EXPECT_EQ(bus->Calls(SimCall::CreateAutoResetEvent), 0u) << "nothing was opened, so nothing is closed";
  EXPECT_EQ(bus->Resources(), sim::SimResources{});
}

struct WriteFailureCase {
  const char* name;
  WriteBehaviour write;
  // What the writer waits for: a pending request for the write timeout, then
  // (when still pending) its cancel for at most four timeouts; a refused one
  // for nothing.
  std::vector<std::uint32_t> waits;
  // CancelIo is expected only when the request is still pending after the first wait, so a refused
  // request and one that completes with a failure both have 0.
  unsigned cancels;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateWriteFailure : public UpdateTask, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(UpdateWriteFailure, ClosesAndEndsTheProgrammingLineWithFailed) {
  // A failed write gives the same exit code as a success. Only the outcome and the logged
  // "failed." tell the two apart.
  EXPECT_EQ(Run({Recorder(u"A1", GetParam().write)}, TableOf({"A1"})), kUpdateExitDone);
  EXPECT_EQ(bus->Calls(SimCall::WriteFile), 1u);
  EXPECT_EQ(bus->WaitTimeouts(), GetParam().waits);
  EXPECT_EQ(bus->Calls(SimCall::CancelIo), GetParam().cancels);
  EXPECT_EQ(log.events(), (Events{"<clear>", "\r\nConnecting to VEXA ... ", "passed.\r\nProgramming TORVA Version...",
                                  "failed.\r\n"}));
  EXPECT_EQ(outcome, UpdateOutcome::WriteFailed);
  EXPECT_EQ(bus->Resources(), sim::SimResources{}) << "the connection is closed whatever the write did";
}

const WriteFailureCase kWriteFailures[] = {
    {"Timeout", WriteBehaviour::Timeout, {kWriteTimeoutMs, kCancelWaitTimeouts* kWriteTimeoutMs}, 1},
    {"Refused", WriteBehaviour::Refuse, {}, 0},
    {"CompletedWithFailure", WriteBehaviour::Fail, {kWriteTimeoutMs}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateWriteFailure, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTask, ConnectsToTheTablesFirstEntry) {
  // The table's order differs from the bus order on purpose: B2 is first in the table but second
  // on the bus, so a task that simply took the first interface would write to index 0 and fail
  // here.
  EXPECT_EQ(Run({Recorder(u"A1"), Recorder(u"B2"), Recorder(u"C3")}, TableOf({"B2", "A1", "C3"})), kUpdateExitDone);
  EXPECT_EQ(log.events(), kSuccess);
  const auto requests = bus->ReceivedWrites();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].interfaceIndex, 1u) << "the recorder whose serial is B2";
}

// Takes, at the moment the success message is logged, what the bus still
// holds: the recorder must have been released by then.
class ResourcesAtSuccessSink final : public LogSink {
 public:
  explicit ResourcesAtSuccessSink(const std::unique_ptr<testing::InstrumentedSimBus>& bus) : bus_(bus) {}
  void ClearPane() override {}
  void AppendText(const char* text) override {
    if (std::string(text).find("The update operation was successful!") == 0) atSuccess = bus_->Resources();
  }
  std::optional<sim::SimResources> atSuccess;

 private:
  const std::unique_ptr<testing::InstrumentedSimBus>& bus_;
};

TEST_F(UpdateTask, ReleasesTheRecorderBeforeTheSuccessMessage) {
  ResourcesAtSuccessSink sink(bus);
  bus = std::make_unique<testing::InstrumentedSimBus>(std::vector<SimInterface>{Recorder(u"A1")});
  serials = TableOf({"A1"});
  TaskContext context{*bus, sink, serials, &outcome};
  EXPECT_EQ(UpdateThreadProc(&context), kUpdateExitDone);
  ASSERT_TRUE(sink.atSuccess.has_value()) << "the success message was logged";
  EXPECT_EQ(*sink.atSuccess, sim::SimResources{}) << "nothing of the recorder is open when success is told";
}

// A driver that never finishes a cancelled write must not hold the update
// for ever: it ends, says "failed.", closes what can be closed, and keeps
// what the platform may still use.
TEST_F(UpdateTask, EndsWhenACancelledWriteNeverFinishes) {
  // The count does not belong to this test's bus, so it is compared as a difference and not with a
  // fixed number.
  const std::size_t keptBefore = KeptConnectionCount();
  EXPECT_EQ(Run({Recorder(u"A1", WriteBehaviour::Stuck)}, TableOf({"A1"})), kUpdateExitDone);
  EXPECT_EQ(log.events(), (Events{"<clear>", "\r\nConnecting to VEXA ... ", "passed.\r\nProgramming TORVA Version...",
                                  "failed.\r\n"}));
  EXPECT_EQ(outcome, UpdateOutcome::WriteFailed);
  sim::SimResources expected;
  expected.outstandingWrites = 1;  // the stuck request itself: nothing can free it
  EXPECT_EQ(bus->Resources(), expected) << "device handle and events are closed";
  EXPECT_EQ(KeptConnectionCount(), keptBefore + 1) << "the connection and its buffer are kept, not freed";
}

}  // namespace
}  // namespace vexa
