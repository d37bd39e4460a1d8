// Where the simulated bus must behave as the platform does, so that a test
// passes or fails for the reasons it would on Windows.
#include "device/sim/SimHidBus.h"
#include "tests/support/InstrumentedHidPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::sim {
namespace {

// Builds an interface that differs from the defaults in its serial, write behaviour and number, so
// reports stay 64 bytes long in both directions.
SimInterface Interface(WriteBehaviour write, int interfaceNumber = -1) {
  SimInterface device;
  device.serial = u"A1";
  device.write = write;
  device.interfaceNumber = interfaceNumber;
  return device;
}

struct MarkerCase {
  const char* name;
  int interfaceNumber;
  const char* marker;
};

// 10 is the first number whose hex form differs from its decimal one, and 16 must come out as 10.
// The closing # in each marker proves that the number ends after two digits.
const MarkerCase kMarkers[] = {
    {"Zero", 0, "&mi_00#"},     {"Nine", 9, "&mi_09#"},     {"TenIsHex", 10, "&mi_0a#"},
    {"Fifteen", 15, "&mi_0f#"}, {"Sixteen", 16, "&mi_10#"}, {"LargestByte", 255, "&mi_ff#"},
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class SimPathMarker : public ::testing::TestWithParam<MarkerCase> {};

// The platform writes the interface number as two hex digits.
TEST_P(SimPathMarker, IsWrittenInHex) {
  SimHidBus bus({Interface(WriteBehaviour::Ok, GetParam().interfaceNumber)});
  EXPECT_NE(bus.PathOf(0).find(GetParam().marker), std::string::npos) << bus.PathOf(0);
}

INSTANTIATE_TEST_SUITE_P(Numbers, SimPathMarker, ::testing::ValuesIn(kMarkers),
                         [](const auto& info) { return std::string(info.param.name); });

// An overlapped write clears its event as it starts: a signal left over from
// an earlier request must not make a pending one look finished.
TEST(SimOverlappedWrite, ClearsAStaleSignalWhenItStartsPending) {
  // Two interfaces share one event: the first finishes its write at once and leaves the signal,
  // the second stays pending and must not inherit it.
  SimHidBus bus({Interface(WriteBehaviour::Ok), Interface(WriteBehaviour::Timeout)});
  const PlatformHandle done = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Exclusive);
  const PlatformHandle pending = bus.OpenDevice(bus.PathOf(1).c_str(), ShareMode::Exclusive);
  const PlatformHandle event = bus.CreateAutoResetEvent();
  std::uint8_t report[64] = {0x3F};
  std::uint32_t written = 0;

  OverlappedBlock first{};
  first.event = event;
  // Nothing waits on the event after this write. An auto-reset event stays signalled until a wait
  // takes the signal, so it is still set when the second write starts.
  ASSERT_TRUE(bus.WriteFile(done, report, sizeof report, &written, first)) << "written at once, event signalled";

  OverlappedBlock second{};
  second.event = event;
  ASSERT_FALSE(bus.WriteFile(pending, report, sizeof report, &written, second));
  ASSERT_EQ(bus.LastError(), kErrorIoPending);
  // A wait of 0 only polls. Had the signal been left over from the first write, this would succeed
  // and a caller would take the pending write for done.
  EXPECT_EQ(bus.WaitForSingleObject(event, 0), kWaitTimeout) << "the pending request has not finished";

  // The pending request still refers to the block, the report and the event of this test, so it is
  // cancelled before the handles go and the locals end.
  bus.CancelIo(pending);
  bus.CloseHandle(done);
  bus.CloseHandle(pending);
  bus.CloseHandle(event);
}

TEST(SimOverlappedWrite, AStuckRequestOutlivesItsCancel) {
  SimHidBus bus({Interface(WriteBehaviour::Stuck)});
  const PlatformHandle device = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Exclusive);
  const PlatformHandle event = bus.CreateAutoResetEvent();
  std::uint8_t report[64] = {0x3F};
  std::uint32_t written = 0;
  OverlappedBlock block{};
  block.event = event;
  ASSERT_FALSE(bus.WriteFile(device, report, sizeof report, &written, block));
  // Success means that the cancel was accepted, not that the request has ended; the checks below
  // show it still running.
  ASSERT_TRUE(bus.CancelIo(device));

  EXPECT_EQ(bus.WaitForSingleObject(event, 50), kWaitTimeout);
  // The last argument asks for the state without waiting. Incomplete is the answer that tells a
  // caller the block is still in use and must not be reused or freed.
  EXPECT_FALSE(bus.GetOverlappedResult(device, block, &written, false));
  EXPECT_EQ(bus.LastError(), kErrorIoIncomplete);
  EXPECT_EQ(bus.Resources().outstandingWrites, 1);
  bus.CloseHandle(device);
  bus.CloseHandle(event);
}

// The bus counts the bytes of a write as Windows' HID class driver does: a
// report id other than 0 is left out of the count. Asked at once and through
// the overlapped result alike.
struct WriteCountCase {
  const char* name;
  WriteBehaviour write;
  std::uint8_t reportId;
  std::uint32_t counted;  // of a 64-byte report
};

// Of 64 bytes, a report with id 0x3F counts 63 and one with id 0 counts 64. The short behaviours
// take one more off: 62 and 63. Each rule is tried for writes that finish at once and for pending
// ones, except a short write at once with id 0.
const WriteCountCase kWriteCounts[] = {
    {"WholeWithIdAtOnce", WriteBehaviour::Ok, 0x3F, 63},
    {"WholeWithoutIdsAtOnce", WriteBehaviour::Ok, 0x00, 64},
    {"ShortWithIdAtOnce", WriteBehaviour::ShortAtOnce, 0x3F, 62},
    {"WholeWithIdPending", WriteBehaviour::Slow, 0x3F, 63},
    {"WholeWithoutIdsPending", WriteBehaviour::Slow, 0x00, 64},
    {"ShortWithIdPending", WriteBehaviour::Short, 0x3F, 62},
    {"ShortWithoutIdsPending", WriteBehaviour::Short, 0x00, 63},
};

void PrintTo(const WriteCountCase& c, std::ostream* os) { *os << c.name; }

class SimWriteCount : public ::testing::TestWithParam<WriteCountCase> {};

TEST_P(SimWriteCount, LeavesANonZeroReportIdOut) {
  const WriteCountCase& c = GetParam();
  SimInterface device = Interface(c.write);
  // Gives the slow cases a short delay, so they go through the pending branch without holding up
  // the run.
  device.slowMs = 10;
  SimHidBus bus({device});
  const PlatformHandle handle = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Exclusive);
  // The first byte of a report is its id; the bytes not listed here are zero.
  std::uint8_t report[64] = {c.reportId, 24};
  // 99 is none of the expected counts, so a count that was never written shows up as a failure.
  std::uint32_t written = 99;
  OverlappedBlock block{};

  if (bus.WriteFile(handle, report, sizeof report, &written, block)) {
    EXPECT_EQ(written, c.counted);
  } else {
    ASSERT_EQ(bus.LastError(), kErrorIoPending);
    std::uint32_t transferred = 99;
    // The last argument makes the call wait for the pending write to finish, so no event is needed
    // in the block.
    ASSERT_TRUE(bus.GetOverlappedResult(handle, block, &transferred, true));
    EXPECT_EQ(transferred, c.counted);
  }
  ASSERT_EQ(bus.ReceivedWrites().size(), 1u);
  // This holds for the short cases as well: the reported count shrinks, while the recorded report
  // keeps its 64 bytes.
  EXPECT_EQ(bus.ReceivedWrites()[0].bytes.size(), 64u) << "the whole report reaches the device";
  bus.CloseHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Reports, SimWriteCount, ::testing::ValuesIn(kWriteCounts),
                         [](const auto& info) { return std::string(info.param.name); });

// The tests' instrumented seam logs each call in order with its handle.
TEST(InstrumentedSeam, LogsEachCallWithItsHandleInOrder) {
  SimHidBus bus({Interface(WriteBehaviour::Ok)});
  testing::InstrumentedHidPlatform seam(bus);
  const PlatformHandle event = seam.CreateAutoResetEvent();
  const PlatformHandle device = seam.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared);
  seam.ResetEvent(event);
  seam.CloseHandle(device);
  seam.CloseHandle(event);
  const std::vector<testing::CallRecord> expected = {{SimCall::CreateAutoResetEvent, 0},
                                                     {SimCall::OpenDevice, 0},
                                                     {SimCall::ResetEvent, event},
                                                     {SimCall::CloseHandle, device},
                                                     {SimCall::CloseHandle, event}};
  EXPECT_EQ(seam.CallLog(), expected);
}

// An injected failure answers as the platform fails, with its error as the
// thread's last one until its next call; a close that fails still closes.
TEST(InstrumentedSeam, FailsTheNthCallAsThePlatformWould) {
  SimHidBus bus({Interface(WriteBehaviour::Ok)});
  testing::InstrumentedHidPlatform seam(bus);
  seam.FailCall(SimCall::OpenDevice, 2);
  const PlatformHandle first = seam.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared);
  EXPECT_NE(first, kInvalidHandle);
  EXPECT_EQ(seam.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared), kInvalidHandle);
  EXPECT_EQ(seam.LastError(), kErrorGenFailure);
  seam.FailCall(SimCall::CloseHandle);
  EXPECT_FALSE(seam.CloseHandle(first));
  EXPECT_EQ(bus.Resources(), sim::SimResources{}) << "the failed close still let the handle go";
}

// A demo that searches for hours must not grow without bound.
TEST(SimHistory, KeepsOnlyTheLatestOpens) {
  SimHidBus bus({Interface(WriteBehaviour::Ok)});
  for (std::size_t i = 0; i < SimHidBus::kHistoryLength + 10; ++i) {
    bus.CloseHandle(bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared));
  }
  const std::vector<sim::OpenAttempt> opens = bus.OpenAttempts();
  EXPECT_EQ(opens.size(), SimHidBus::kHistoryLength);
  EXPECT_TRUE(opens.back().succeeded);
}

// The port answers as the platform's property does: the size first, the
// text into a buffer large enough, and no port as invalid data.
TEST(SimPort, AnswersLikeThePlatformsProperty) {
  SimInterface plugged = Interface(WriteBehaviour::Ok);
  plugged.port = "1-1.2";
  SimHidBus bus({plugged, Interface(WriteBehaviour::Ok)});
  InterfaceClassId hidClass;
  bus.GetHidClass(hidClass);
  const InterfaceSet set = bus.GetPresentInterfaces(hidClass);
  InterfaceRecord record;
  // The caller states the size of the record before the call, as SetupAPI expects of its own
  // structures.
  record.size = kInterfaceRecordSize;
  ASSERT_TRUE(bus.EnumInterface(set, hidClass, 0, record));
  std::uint32_t needed = 0;
  EXPECT_FALSE(bus.GetInterfacePort(set, record, nullptr, 0, &needed));
  EXPECT_EQ(bus.LastError(), kErrorInsufficientBuffer);
  // Five characters and the terminating null.
  EXPECT_EQ(needed, 6u);
  char port[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // Five bytes would hold the text but not its null, so the call must fail rather than hand back
  // an unterminated string.
  EXPECT_FALSE(bus.GetInterfacePort(set, record, port, 5, nullptr));
  EXPECT_EQ(bus.LastError(), kErrorInsufficientBuffer);
  ASSERT_TRUE(bus.GetInterfacePort(set, record, port, 6, nullptr));
  EXPECT_STREQ(port, "1-1.2");

  // The second interface has no port. It must answer with an error of its own, so that a caller
  // can tell no port from a buffer that is too small.
  ASSERT_TRUE(bus.EnumInterface(set, hidClass, 1, record));
  EXPECT_FALSE(bus.GetInterfacePort(set, record, port, 6, &needed));
  EXPECT_EQ(bus.LastError(), kErrorInvalidData);
  EXPECT_TRUE(bus.DestroyInterfaceSet(set));
  EXPECT_FALSE(bus.GetInterfacePort(set, record, port, 6, &needed)) << "a set already destroyed";
}

// Paths are looked up: an interface put back under the path of one that was
// unplugged is the one an open reaches, and the first of two plugged ones wins.
TEST(SimPathLookup, OpensThePluggedInterfaceUnderAPath) {
  SimHidBus bus({Interface(WriteBehaviour::Ok), Interface(WriteBehaviour::Ok)});
  const std::string path = bus.PathOf(0);
  SimInterface again = Interface(WriteBehaviour::Ok);
  again.path = path;
  // The different report length is the mark by which the test tells which of the two interfaces an
  // open has reached.
  again.outputReportLength = 40;
  // The added interface gets index 2, after the two given to the constructor, and is unplugged by
  // that number below.
  bus.Add(again);
  const PlatformHandle first = bus.OpenDevice(path.c_str(), ShareMode::Shared);
  ASSERT_NE(first, kInvalidHandle);
  PreparsedData data = 0;
  HidCapabilities caps;
  ASSERT_TRUE(bus.GetPreparsedData(first, data));
  ASSERT_EQ(bus.GetCapabilities(data, caps), kHidStatusSuccess);
  EXPECT_EQ(caps.outputReportByteLength, 64) << "the first interface under the path";
  // The preparsed data is a resource apart from the handle. Both must be given back, or the
  // comparison of resources at the end fails.
  bus.FreePreparsedData(data);
  bus.CloseHandle(first);

  bus.Unplug(0);
  const PlatformHandle second = bus.OpenDevice(path.c_str(), ShareMode::Shared);
  ASSERT_NE(second, kInvalidHandle);
  ASSERT_TRUE(bus.GetPreparsedData(second, data));
  ASSERT_EQ(bus.GetCapabilities(data, caps), kHidStatusSuccess);
  EXPECT_EQ(caps.outputReportByteLength, 40) << "the one put back under it";
  bus.FreePreparsedData(data);
  bus.CloseHandle(second);

  // Unplugging interface 0 did not renumber the others. With this one gone too, no plugged
  // interface is left under the path.
  bus.Unplug(2);
  EXPECT_EQ(bus.OpenDevice(path.c_str(), ShareMode::Shared), kInvalidHandle);
  EXPECT_EQ(bus.LastError(), kErrorFileNotFound);
  // A default SimResources stands for nothing held, so the failed open must not leave anything
  // behind either.
  EXPECT_EQ(bus.Resources(), SimResources{});
}

}  // namespace
}  // namespace vexa::sim
