/*
 * Drives PrepareHidConnection, ConnectRecorder and CloseRecorder against a simulated HID bus and
 * checks both the caller's record and what stays open on the bus. A record has to be prepared
 * first; connecting then searches the bus by index for the requested serial number and fills in
 * the handle, two events and the report lengths, and closing gives them back. Table cases cover
 * which interface is kept and how input buffering depends on the platform version, while fixture
 * tests cover the record's fields and the order of closing. The last test fails the platform calls
 * one at a time and compares each result with a prediction. Throughout, a failed connect must
 * leave the record as prepared and the bus with nothing open.
 */
#include "device/dialog/RecorderConnect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/InstrumentedHidPlatform.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

using namespace testing_sim;
using sim::SimCall;
// The bus seen through the tests' instrumented seam: its call log, faults and waits.
using SimHidBus = testing::InstrumentedSimBus;
using sim::SimResources;

// What a live connection holds: one device handle, the read event and the write event. Comparing
// the whole struct while connected also shows whether the search left anything of its own behind.
constexpr SimResources kConnected{.deviceHandles = 1, .events = 2};

HidConnection Prepared() {
  HidConnection connection;
  PrepareHidConnection(connection);
  return connection;
}

bool SameOverlapped(const OverlappedBlock& a, const OverlappedBlock& b) {
  return a.internal == b.internal && a.internalHigh == b.internalHigh && a.offset == b.offset &&
         a.offsetHigh == b.offsetHigh && a.event == b.event;
}

// Compares field by field, both overlapped blocks and the timeouts included. A field added to
// HidConnection has to be added here too, or the "record unchanged" tests will not notice a change
// to it.
bool SameRecord(const HidConnection& a, const HidConnection& b) {
  return a.handle == b.handle && a.isOpen == b.isOpen && a.readTimeoutMs == b.readTimeoutMs &&
         a.writeTimeoutMs == b.writeTimeoutMs && SameOverlapped(a.readOverlapped, b.readOverlapped) &&
         SameOverlapped(a.writeOverlapped, b.writeOverlapped) && a.inputReportLength == b.inputReportLength &&
         a.outputReportLength == b.outputReportLength;
}

// The interface whose open the connection kept: the last open that succeeded.
std::optional<std::string> KeptPath(const SimHidBus& bus) {
  const auto attempts = bus.OpenAttempts();
  // Walks backwards because the search may open and reject earlier recorders before the one it
  // keeps. On a bus of SN-B, a keyboard and SN-A, asking for SN-A leaves index 2 as the last
  // successful open. Failed attempts, such as those on held interfaces, are skipped.
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    if (it->succeeded) return it->path;
  }
  return std::nullopt;
}

SimInterface WithReportLengths(SimInterface device, std::uint16_t in, std::uint16_t out) {
  device.inputReportLength = in;
  device.outputReportLength = out;
  return device;
}

// Takes the first list by value, so it can be extended and returned without touching the caller's.
// The table uses it to put one recorder behind 128 keyboards, that is, at index 128.
std::vector<SimInterface> Then(std::vector<SimInterface> first, const std::vector<SimInterface>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// --- preparing ---------------------------------------------------------------------

TEST(Prepare, ZeroRecordGetsDefaults) {
  // Preparing replaces a timeout of zero by its default: 600 ms for reading, 500 ms for writing.
  // The other fields stay zero.
  HidConnection connection;
  PrepareHidConnection(connection);
  EXPECT_EQ(connection.handle, 0);
  EXPECT_EQ(connection.isOpen, 0);
  EXPECT_EQ(connection.readTimeoutMs, 600u);
  EXPECT_EQ(connection.writeTimeoutMs, 500u);
  EXPECT_EQ(connection.readOverlapped.event, 0);
  EXPECT_EQ(connection.writeOverlapped.event, 0);
  EXPECT_EQ(connection.inputReportLength, 0);
  EXPECT_EQ(connection.outputReportLength, 0);
}

TEST(Prepare, KeepsTimeoutsAlreadySetAndClearsEverythingElse) {
  HidConnection connection;
  connection.handle = 0x44;
  connection.isOpen = 1;
  connection.readTimeoutMs = 100;
  connection.writeTimeoutMs = 50;
  // Each field gets a different non-zero value, so one that is not cleared, or is copied from its
  // neighbour, shows up in the comparison.
  connection.readOverlapped = {1, 2, 3, 4, 0x48};
  connection.writeOverlapped = {5, 6, 7, 8, 0x4C};
  connection.inputReportLength = 9;
  connection.outputReportLength = 10;

  PrepareHidConnection(connection);

  HidConnection expected;
  expected.readTimeoutMs = 100;
  expected.writeTimeoutMs = 50;
  EXPECT_TRUE(SameRecord(connection, expected));
}

// --- connecting: which interface ------------------------------------------------------

struct ConnectCase {
  // Also becomes the test's name in the instantiation, so it has to be unique in the table and
  // consist of letters, digits and underscores only.
  const char* name;
  std::vector<SimInterface> bus;
  // A longer text must equal the whole serial number, case included. An empty text takes a
  // recorder without a serial number, and so do the single characters "0", "x", " " and "A" in the
  // table, though a recorder bearing that very character matches as well. "7" is different: it
  // matches only the recorder numbered 7.
  std::string serialText;
  // InUse is expected when nothing matched but some recorder was held exclusively, even if it is
  // another one: with SN-B held and SN-C free, asking for SN-A gives InUse, not NotFound. A held
  // interface does not stop the search, so a match further on still gives Ok.
  TransferStatus expected;
  // Has to be set in each case that expects Ok, because the test dereferences it there. Cases with
  // another status leave it empty.
  std::optional<std::size_t> connectedTo = std::nullopt;  // index of the interface kept
  // False only where someone else already holds the interface shared: the connection then
  // succeeds, but through a shared handle. It is looked at for Ok cases only.
  bool exclusiveHandle = true;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of the struct's raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

// Interfaces are tried in index order and the first match wins. For "A", a serial-less recorder at
// index 0 is therefore kept although index 1 carries the serial number A. The long-serial case
// shows the limit of the comparison: of 40 characters only the first 39 count, so the 39-character
// text matches. The last case puts 128 keyboards at indices 0 to 127, which leaves the recorder at
// 128, beyond the last index examined.
const ConnectCase kConnectCases[] = {
    {"NamedRecorder", {Recorder(u"SN-B"), Keyboard(), Recorder(u"SN-A")}, "SN-A", TransferStatus::Ok, 2},
    {"FirstInterfaceOfTheRecorder", {Recorder(u"SN-A", 0), Recorder(u"SN-A", 1)}, "SN-A", TransferStatus::Ok, 0},
    {"NoSuchSerial", {Recorder(u"SN-A")}, "SN-B", TransferStatus::NotFound},
    {"NoRecorderAtAll", {Keyboard()}, "SN-A", TransferStatus::NotFound},
    {"SerialsCompareCaseSensitively", {Recorder(u"a1")}, "A1", TransferStatus::NotFound},
    {"SerialIsNoPrefixMatch", {Recorder(u"A12")}, "A1", TransferStatus::NotFound},
    {"EmptyTextTakesFirstSerialLess", {Recorder(u"SN-A"), SerialLess(), SerialLess()}, "", TransferStatus::Ok, 1},
    {"EmptyTextFindsNoSerial", {Recorder(u"SN-A")}, "", TransferStatus::NotFound},
    {"ZeroTakesFirstSerialLess", {Recorder(u"SN-A"), SerialLess()}, "0", TransferStatus::Ok, 1},
    {"NonDigitTakesFirstSerialLess", {Recorder(u"SN-A"), SerialLess()}, "x", TransferStatus::Ok, 1},
    {"SpaceTakesFirstSerialLess", {Recorder(u"SN-A"), SerialLess()}, " ", TransferStatus::Ok, 1},
    {"SevenNeverTakesSerialLess", {SerialLess()}, "7", TransferStatus::NotFound},
    // A one-character text also names the recorder of that very serial number.
    {"SevenTakesRecorderSeven", {SerialLess(), Recorder(u"7")}, "7", TransferStatus::Ok, 1},
    {"LetterTakesRecorderOfThatSerial", {Recorder(u"A"), SerialLess()}, "A", TransferStatus::Ok, 0},
    {"LetterTakesSerialLessMetFirst", {SerialLess(), Recorder(u"A")}, "A", TransferStatus::Ok, 0},
    {"ZeroTakesRecorderZeroMetFirst", {Recorder(u"0"), SerialLess()}, "0", TransferStatus::Ok, 0},
    {"ZeroTakesSerialLessMetFirst", {SerialLess(), Recorder(u"0")}, "0", TransferStatus::Ok, 0},
    {"SevenIsNotSeventeen", {Recorder(u"17"), Recorder(u"70")}, "7", TransferStatus::NotFound},
    // Interfaces held without sharing elsewhere are passed by.
    {"HeldRecorderBeforeTheRequestedOne",
     {HeldBy(Hold::Exclusive, Recorder(u"SN-B")), Recorder(u"SN-A")},
     "SN-A",
     TransferStatus::Ok,
     1},
    {"HeldInterfaceOfTheRequestedRecorder",
     {HeldBy(Hold::Exclusive, Recorder(u"SN-A", 0)), Recorder(u"SN-A", 1)},
     "SN-A",
     TransferStatus::Ok,
     1},
    {"RequestedRecorderHeld",
     {Recorder(u"SN-B"), HeldBy(Hold::Exclusive, Recorder(u"SN-A"))},
     "SN-A",
     TransferStatus::InUse},
    {"OtherRecorderHeldAndNoMatch",
     {HeldBy(Hold::Exclusive, Recorder(u"SN-B")), Recorder(u"SN-C")},
     "SN-A",
     TransferStatus::InUse},
    {"HeldSharedConnectsThroughSharedHandle",
     {HeldBy(Hold::Shared, Recorder(u"SN-A"))},
     "SN-A",
     TransferStatus::Ok,
     0,
     false},
    {"UnreadableSerialSkipped",
     {SerialUnreadable(Recorder(u"SN-A")), Recorder(u"SN-A")},
     "SN-A",
     TransferStatus::Ok,
     1},
    {"OtherProductOnRecorderPathSkipped",
     {OtherProductOnRecorderPath(u"SN-A"), Recorder(u"SN-A")},
     "SN-A",
     TransferStatus::Ok,
     1},
    {"SerialFillingTheBufferMatches39Characters",
     {Recorder(LongSerial(40))},
     Narrow(LongSerial(39)),
     TransferStatus::Ok,
     0},
    {"SerialWithWideUnitCountsAsEmpty", {Recorder(u"\u4e2d")}, "", TransferStatus::Ok, 0},
    {"RecorderPastIndex127NotFound", Then(std::vector<SimInterface>(128, Keyboard()), {Recorder(u"SN-A")}), "SN-A",
     TransferStatus::NotFound},
};

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, KeepsTheMatchingInterface) {
  const ConnectCase& c = GetParam();
  SimHidBus bus(c.bus);
  HidConnection connection = Prepared();

  // Stops the case on a wrong status, because the checks below choose their branch by the expected
  // status and would otherwise read a handle that was never opened.
  ASSERT_EQ(ConnectRecorder(bus, connection, c.serialText.c_str()), c.expected);

  if (c.expected == TransferStatus::Ok) {
    EXPECT_EQ(connection.isOpen, 1);
    EXPECT_TRUE(bus.IsOpenDevice(connection.handle));
    EXPECT_EQ(bus.IsExclusive(connection.handle), c.exclusiveHandle);
    EXPECT_EQ(KeptPath(bus), bus.PathOf(*c.connectedTo));
    EXPECT_EQ(bus.Resources(), kConnected);
    // Closing belongs to this branch only; a failed connect must already have released everything
    // by itself. The resource check after the branches therefore holds for both outcomes.
    CloseRecorder(bus, connection);
  } else {
    EXPECT_TRUE(SameRecord(connection, Prepared()));
  }
  EXPECT_EQ(bus.Resources(), SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Connect, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- connecting: what the record receives ---------------------------------------------

class ConnectionTest : public ::testing::Test {
 protected:
  TransferStatus Connect(const char* serialText = "SN-A") { return ConnectRecorder(bus, connection, serialText); }

  // The two lengths differ, so mixing up input and output would show. GoogleTest builds a new
  // fixture for each test, so the call counts and the log start afresh every time.
  SimHidBus bus{{WithReportLengths(Recorder(u"SN-A"), 32, 65)}};
  HidConnection connection = Prepared();
};

TEST_F(ConnectionTest, TakesReportLengthsAndTwoOpenEvents) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  EXPECT_EQ(connection.inputReportLength, 32);
  EXPECT_EQ(connection.outputReportLength, 65);
  EXPECT_TRUE(bus.IsOpenEvent(connection.readOverlapped.event));
  EXPECT_TRUE(bus.IsOpenEvent(connection.writeOverlapped.event));
  // Reading and writing each need an event of their own; with a shared one, the end of one
  // transfer would wake the wait for the other.
  EXPECT_NE(connection.readOverlapped.event, connection.writeOverlapped.event);
  EXPECT_EQ(connection.readTimeoutMs, 600u);
  EXPECT_EQ(connection.writeTimeoutMs, 500u);
  CloseRecorder(bus, connection);
}

TEST_F(ConnectionTest, ZeroReportLengthLeavesTheFieldAsItWas) {
  bus.Add(WithReportLengths(Recorder(u"SN-Z"), 0, 64));
  // Puts a recognisable value where preparing left 0. The device reports an input length of 0,
  // which must not be written, so 9 survives, while the output length of 64 is stored as usual.
  connection.inputReportLength = 9;
  ASSERT_EQ(Connect("SN-Z"), TransferStatus::Ok);
  EXPECT_EQ(connection.inputReportLength, 9);
  EXPECT_EQ(connection.outputReportLength, 64);
  CloseRecorder(bus, connection);
}

TEST_F(ConnectionTest, WithoutPreparsedDataConnectsWithoutLengthsOrBuffering) {
  SimInterface noCaps = Recorder(u"SN-N");
  noCaps.capabilitiesFail = true;
  bus.Add(noCaps);
  // On this version a connect normally sets 512 input buffers. The empty list below thus shows
  // that the buffering step was skipped for lack of preparsed data, not because of the platform.
  bus.SetPlatformVersion({kPlatformWin32Nt, 5, 1});

  ASSERT_EQ(Connect("SN-N"), TransferStatus::Ok);

  EXPECT_EQ(connection.isOpen, 1);
  EXPECT_EQ(connection.inputReportLength, 0);
  EXPECT_EQ(connection.outputReportLength, 0);
  EXPECT_TRUE(bus.InputBufferCounts().empty());
  EXPECT_EQ(bus.Resources(), kConnected);
  CloseRecorder(bus, connection);
  EXPECT_EQ(bus.Resources(), SimResources{});
}

TEST_F(ConnectionTest, UnreadableCapabilitiesStillSizeBufferingAndFreeTheData) {
  bus.SetPlatformVersion({kPlatformWin32Nt, 5, 1});
  // Here the preparsed data is obtained and only the capabilities query on it fails. The lengths
  // stay 0, but buffering is still set, and the resource count shows that the data was freed all
  // the same.
  bus.FailCall(SimCall::GetCapabilities);

  ASSERT_EQ(Connect(), TransferStatus::Ok);

  EXPECT_EQ(connection.inputReportLength, 0);
  EXPECT_EQ(connection.outputReportLength, 0);
  EXPECT_EQ(bus.InputBufferCounts(), std::vector<std::uint32_t>{512});
  EXPECT_EQ(bus.Resources(), kConnected);
  CloseRecorder(bus, connection);
}

TEST_F(ConnectionTest, ConnectOnAnOpenRecordChangesNothing) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  const HidConnection before = connection;
  const std::size_t opens = bus.OpenAttempts().size();

  EXPECT_EQ(Connect(), TransferStatus::InUse);

  EXPECT_TRUE(SameRecord(connection, before));
  EXPECT_EQ(bus.OpenAttempts().size(), opens);
  // The one enumeration belongs to the first connect, which found SN-A at index 0. The second call
  // is turned down before it looks at the bus, so the open handle and events in the record are not
  // overwritten.
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 1u);
  EXPECT_EQ(bus.Resources(), kConnected);
  CloseRecorder(bus, connection);
}

TEST_F(ConnectionTest, NotFoundLeavesTheRecordAsItWas) {
  EXPECT_EQ(Connect("SN-B"), TransferStatus::NotFound);
  EXPECT_TRUE(SameRecord(connection, Prepared()));
  // The search does not stop at the end of the list. A refused lookup looks the same for a
  // keyboard as for an index past the end, so all indices from 0 to 127 are tried, each with an
  // enumeration of its own, even though this bus has a single interface.
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 128u);
  EXPECT_EQ(bus.Resources(), SimResources{});
}

TEST_F(ConnectionTest, CloseReleasesEverythingAndKeepsTheEventValues) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  const HidConnection open = connection;

  CloseRecorder(bus, connection);

  EXPECT_EQ(connection.handle, kInvalidHandle);
  EXPECT_EQ(connection.isOpen, 0);
  // The event fields keep their old values although the events are closed, so a non-zero event
  // says nothing about whether the record is connected. Use isOpen for that.
  EXPECT_EQ(connection.readOverlapped.event, open.readOverlapped.event);
  EXPECT_EQ(connection.writeOverlapped.event, open.writeOverlapped.event);
  EXPECT_FALSE(bus.IsOpenDevice(open.handle));
  EXPECT_FALSE(bus.IsOpenEvent(open.readOverlapped.event));
  EXPECT_FALSE(bus.IsOpenEvent(open.writeOverlapped.event));
  EXPECT_EQ(bus.Calls(SimCall::ResetEvent), 2u);
  EXPECT_EQ(bus.Resources(), SimResources{});
}

// Reset both events before the handle goes, then the events: the order in
// which the platform's resources are given back is part of the contract.
TEST_F(ConnectionTest, CloseGivesBackInItsOrder) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  const HidConnection open = connection;
  const std::size_t before = bus.CallLog().size();

  CloseRecorder(bus, connection);

  const std::vector<sim::CallRecord> log = bus.CallLog();
  // Cuts the log at its length before the close, which leaves only the calls CloseRecorder made.
  // Both iterators have to come from the one copy held in log.
  const std::vector<sim::CallRecord> closing(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
  const std::vector<sim::CallRecord> expected = {
      {SimCall::ResetEvent, open.readOverlapped.event},
      {SimCall::ResetEvent, open.writeOverlapped.event},
      {SimCall::CloseHandle, open.handle},
      {SimCall::CloseHandle, open.readOverlapped.event},
      {SimCall::CloseHandle, open.writeOverlapped.event},
  };
  EXPECT_EQ(closing, expected);
}

TEST_F(ConnectionTest, SecondCloseDoesNothing) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  CloseRecorder(bus, connection);
  // The record and the call counts are taken after the first close, so any difference below comes
  // from the second. Closing the handles again could hit values the platform has since given to
  // something else.
  const HidConnection closed = connection;
  const unsigned resets = bus.Calls(SimCall::ResetEvent);
  const unsigned closes = bus.Calls(SimCall::CloseHandle);

  CloseRecorder(bus, connection);

  EXPECT_TRUE(SameRecord(connection, closed));
  EXPECT_EQ(bus.Calls(SimCall::ResetEvent), resets);
  EXPECT_EQ(bus.Calls(SimCall::CloseHandle), closes);
}

TEST_F(ConnectionTest, CloseOnARecordThatNeverConnectedDoesNothing) {
  // A prepared record has isOpen 0 and handle 0. Closing it must neither call the platform nor
  // change the handle to kInvalidHandle, as a real close does.
  CloseRecorder(bus, connection);
  EXPECT_TRUE(SameRecord(connection, Prepared()));
  EXPECT_EQ(bus.Calls(SimCall::ResetEvent), 0u);
  EXPECT_EQ(bus.Calls(SimCall::CloseHandle), 0u);
}

TEST_F(ConnectionTest, ClosedRecorderCanBeConnectedAgain) {
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  CloseRecorder(bus, connection);
  // Connects again without a new PrepareHidConnection. The record still carries kInvalidHandle and
  // the values of the closed events, and neither may stand in the way. An exclusive handle
  // afterwards shows that the first close really freed the device.
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  EXPECT_TRUE(bus.IsExclusive(connection.handle));
  CloseRecorder(bus, connection);
  EXPECT_EQ(bus.Resources(), SimResources{});
}

// Without both events, nothing stays open and the recorder is free again.
class EventFailure : public ConnectionTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EventFailure, ConnectFailsAndReleasesWhatItObtained) {
  // The parameter says which event creation fails, the first or the second. With 2, one event
  // already exists and has to be released along with the device handle.
  bus.FailCall(SimCall::CreateAutoResetEvent, GetParam());

  EXPECT_EQ(Connect(), TransferStatus::Failed);

  EXPECT_TRUE(SameRecord(connection, Prepared()));
  EXPECT_EQ(bus.Resources(), SimResources{});
  // The injected fault hits one call only, so the same bus and record can connect now. This would
  // fail if the first attempt had left the device open or the record marked as connected.
  ASSERT_EQ(Connect(), TransferStatus::Ok);
  EXPECT_TRUE(bus.IsExclusive(connection.handle));
  CloseRecorder(bus, connection);
}

INSTANTIATE_TEST_SUITE_P(Events, EventFailure, ::testing::Values(1u, 2u),
                         [](const auto& info) { return info.param == 1 ? "ReadEvent" : "WriteEvent"; });

// --- input buffering by platform version -----------------------------------------------

struct VersionCase {
  const char* name;
  PlatformVersion version;
  // Every count set on the device, in order. An empty list means that the count was never set and
  // the device keeps its default buffering.
  std::vector<std::uint32_t> inputBufferCounts;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// Only the NT platform with major version 5 sets a count: 200 for 5.0 and 512 for 5.1 and 5.2. The
// last case has major version 5 on another platform and expects none, so the major version alone
// does not decide.
const VersionCase kVersionCases[] = {
    {"Nt50", {kPlatformWin32Nt, 5, 0}, {200}}, {"Nt51", {kPlatformWin32Nt, 5, 1}, {512}},
    {"Nt52", {kPlatformWin32Nt, 5, 2}, {512}}, {"Nt60", {kPlatformWin32Nt, 6, 0}, {}},
    {"Nt61", {kPlatformWin32Nt, 6, 1}, {}},    {"Nt100", {kPlatformWin32Nt, 10, 0}, {}},
    {"Nt40", {kPlatformWin32Nt, 4, 0}, {}},    {"Windows98", {1, 4, 10}, {}},
    {"NotNtWithMajor5", {1, 5, 0}, {}},
};

class InputBuffering : public ::testing::TestWithParam<VersionCase> {};

TEST_P(InputBuffering, FollowsThePlatformVersion) {
  SimHidBus bus({Recorder(u"SN-A")});
  bus.SetPlatformVersion(GetParam().version);
  HidConnection connection = Prepared();

  ASSERT_EQ(ConnectRecorder(bus, connection, "SN-A"), TransferStatus::Ok);

  EXPECT_EQ(bus.InputBufferCounts(), GetParam().inputBufferCounts);
  CloseRecorder(bus, connection);
}

INSTANTIATE_TEST_SUITE_P(Versions, InputBuffering, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- every platform call failing in turn --------------------------------------------------

struct SweepOutcome {
  TransferStatus status;
  // The lengths and the buffer counts are compared only when the status is Ok, so the failing
  // outcomes can leave them at their defaults.
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  std::vector<std::uint32_t> inputBufferCounts = {};
};

// What connecting to "SN-A" on the sweep's bus gives when the nth call of
// `call` fails. Interface 0 ("SN-B") and 1 ("SN-A") take the same calls in
// index order, so a failure on the lookup, open or serial read passes by the
// interface at whose index it is made.
SweepOutcome ExpectedWhenFailing(SimCall call, unsigned nth) {
  // The outcome without a fault: the lengths of interface 1, and 512 buffers because the sweep
  // runs as version 5.1.
  const SweepOutcome connected{TransferStatus::Ok, 32, 64, {512}};
  switch (call) {
    case SimCall::GetPresentInterfaces:
    case SimCall::EnumInterface:
    case SimCall::AllocateMemory:
    case SimCall::OpenDevice:
    case SimCall::GetAttributes:
    // Each of these calls is made once per interface, so the first belongs to SN-B and its failure
    // does no harm, while the second belongs to SN-A. An injected open failure gives NotFound,
    // unlike an interface held elsewhere, which gives InUse.
    case SimCall::GetSerialNumber: return nth == 2 ? SweepOutcome{TransferStatus::NotFound} : connected;
    // The detail is asked for twice per interface, first for its size and then for its content.
    // Calls 1 and 2 thus belong to SN-B, 3 and 4 to SN-A.
    case SimCall::GetInterfaceDetail: return nth >= 3 ? SweepOutcome{TransferStatus::NotFound} : connected;
    case SimCall::CreateAutoResetEvent: return {TransferStatus::Failed};
    // Without preparsed data there are neither lengths nor buffering; when only the capabilities
    // fail, the buffering remains.
    case SimCall::GetPreparsedData: return {TransferStatus::Ok, 0, 0, {}};
    case SimCall::GetCapabilities: return {TransferStatus::Ok, 0, 0, {512}};
    case SimCall::GetPlatformVersion:
    case SimCall::SetInputBufferCount: return {TransferStatus::Ok, 32, 64, {}};
    default: return connected;  // releasing calls: the connection is unchanged
  }
}

TEST(ConnectFaultSweep, EveryFailureGivesItsResultAndLeavesNothingOpen) {
  const std::vector<SimInterface> interfaces = {WithReportLengths(Recorder(u"SN-B"), 8, 8),
                                                WithReportLengths(Recorder(u"SN-A"), 32, 64)};
  const PlatformVersion xp{kPlatformWin32Nt, 5, 1};
  int injected = 0;
  for (int call = 0; call < static_cast<int>(SimCall::Count_); ++call) {
    const auto which = static_cast<SimCall>(call);
    // A run without faults counts how often each call is made, closing included. The inner loop
    // then fails each of those positions once, and a call that is never made gets no round.
    SimHidBus clean(interfaces);
    clean.SetPlatformVersion(xp);
    HidConnection cleanConnection = Prepared();
    ASSERT_EQ(ConnectRecorder(clean, cleanConnection, "SN-A"), TransferStatus::Ok);
    CloseRecorder(clean, cleanConnection);
    for (unsigned nth = 1; nth <= clean.Calls(which); ++nth) {
      SCOPED_TRACE(std::string(sim::SimCallName(which)) + " #" + std::to_string(nth));
      const SweepOutcome expected = ExpectedWhenFailing(which, nth);
      // Each round needs a new bus, since faults are placed by call number and earlier calls would
      // shift the count.
      SimHidBus bus(interfaces);
      bus.SetPlatformVersion(xp);
      bus.FailCall(which, nth);
      HidConnection connection = Prepared();

      const TransferStatus status = ConnectRecorder(bus, connection, "SN-A");

      EXPECT_EQ(status, expected.status);
      if (status == TransferStatus::Ok) {
        EXPECT_EQ(KeptPath(bus), bus.PathOf(1));
        EXPECT_TRUE(bus.IsExclusive(connection.handle));
        EXPECT_EQ(connection.inputReportLength, expected.inputReportLength);
        EXPECT_EQ(connection.outputReportLength, expected.outputReportLength);
        EXPECT_EQ(bus.InputBufferCounts(), expected.inputBufferCounts);
        EXPECT_EQ(bus.Resources(), kConnected);
        CloseRecorder(bus, connection);
        // Holds even if the failed call was a ResetEvent or CloseHandle of the closing itself: the
        // record must read as closed whatever the release calls report.
        EXPECT_EQ(connection.isOpen, 0);
        EXPECT_EQ(connection.handle, kInvalidHandle);
      } else {
        EXPECT_TRUE(SameRecord(connection, Prepared()));
      }
      EXPECT_EQ(bus.Resources(), SimResources{});
      ++injected;
    }
  }
  // Guards the sweep itself: if the call counts came back as zero, the loops would inject nothing
  // and the test would pass without checking anything.
  EXPECT_GT(injected, 30);
}

}  // namespace
}  // namespace vexa
