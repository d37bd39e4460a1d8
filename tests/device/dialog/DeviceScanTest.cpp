#include "device/dialog/DeviceScan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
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

using Entries = std::array<std::string, kSerialTableEntries>;

// A table left over from an earlier scan: every entry shows whether this scan
// wrote it.
DeviceSerialTable EarlierTable() {
  DeviceSerialTable table;
  for (std::size_t i = 0; i < kSerialTableEntries; ++i) {
    std::snprintf(table.entries[i], kSerialTableEntryBytes, "earlier-%zu", i);
  }
  return table;
}

// The entries the scan writes, then those it must leave as they were.
Entries Written(std::vector<std::string> written) {
  const DeviceSerialTable earlier = EarlierTable();
  Entries entries;
  for (std::size_t i = 0; i < kSerialTableEntries; ++i) {
    entries[i] = i < written.size() ? written[i] : earlier.entries[i];
  }
  return entries;
}

Entries EntriesOf(const DeviceSerialTable& table) {
  Entries entries;
  for (std::size_t i = 0; i < kSerialTableEntries; ++i) {
    const void* end = std::memchr(table.entries[i], '\0', kSerialTableEntryBytes);
    EXPECT_NE(end, nullptr) << "entry " << i << " is not terminated";
    entries[i] = std::string(table.entries[i], end ? static_cast<const char*>(end) - table.entries[i] : 0);
  }
  return entries;
}

std::vector<SimInterface> Repeat(std::size_t times, const SimInterface& device) {
  return std::vector<SimInterface>(times, device);
}

std::vector<SimInterface> DistinctRecorders(std::size_t count) {
  std::vector<SimInterface> bus;
  for (std::size_t i = 0; i < count; ++i) bus.push_back(Recorder(std::u16string(1, u'A' + i)));
  return bus;
}

std::vector<SimInterface> Then(std::vector<SimInterface> first, const std::vector<SimInterface>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct ScanCase {
  const char* name;
  std::vector<SimInterface> bus;
  std::uint32_t count;
  Entries entries;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const ScanCase kScanCases[] = {
    {"NoInterfaces", {}, 0, Written({})},
    {"NoRecorderAmongOtherDevices", {Keyboard(), Keyboard()}, 0, Written({})},
    {"OneRecorderOnTwoInterfaces", {Recorder(u"A", 0), Recorder(u"A", 1)}, 1, Written({"A"})},
    {"TwoRecordersInMemberIndexOrder", {Recorder(u"B"), Keyboard(), Recorder(u"A")}, 2, Written({"B", "A"})},
    {"SevenRecordersListTheFirstSix", DistinctRecorders(7), 6, Written({"A", "B", "C", "D", "E", "F"})},
    {"SerialLessInterface0MetFirst", {SerialLess(0), SerialLess(1)}, 1, Written({""})},
    // Its interface number is read when the empty text is stored, so the
    // recorder is not taken for two.
    {"SerialLessInterface1MetFirst", {SerialLess(1), SerialLess(0)}, 1, Written({""})},
    // Only the character at 30 is read: interface 16 ("mi_10") reads as 0,
    // so the highest number stays 0 and its two interfaces count as two.
    {"SerialLessInterface16ReadsAsZero", {SerialLess(0), SerialLess(16)}, 2, Written({"", ""})},
    {"TwoSerialLessWithoutMarker", Repeat(2, SerialLess()), 2, Written({"", ""})},
    {"ThreeSerialLessWithoutMarker", Repeat(3, SerialLess()), 3, Written({"", "", ""})},
    {"EightSerialLessCountPastTheTable", Repeat(8, SerialLess()), 8, Written({"", "", "", "", "", ""})},
    {"TwoSerialLessOnTwoInterfacesEach",
     {SerialLess(0), SerialLess(1), SerialLess(0), SerialLess(1)},
     2,
     Written({"", ""})},
    {"RecorderThenSerialLessOnTwoInterfaces", {Recorder(u"A"), SerialLess(0), SerialLess(1)}, 2, Written({"A", ""})},
    {"SerialLessOnTwoInterfacesThenRecorder", {SerialLess(0), SerialLess(1), Recorder(u"A")}, 1, Written({""})},
    // The entries counted past those stored take the last text read.
    {"LastTextReadFillsCountedEntries", {SerialLess(), SerialLess(), Recorder(u"A")}, 2, Written({"", "A"})},
    {"SerialLessAfterSixSerialsIsDropped", Then(DistinctRecorders(6), {SerialLess()}), 6,
     Written({"A", "B", "C", "D", "E", "F"})},
    {"HeldExclusivelyElsewhereNotCounted",
     {HeldBy(Hold::Exclusive, Recorder(u"A")), Recorder(u"B")},
     1,
     Written({"B"})},
    {"HeldSharedElsewhereCounted", {HeldBy(Hold::Shared, Recorder(u"A"))}, 1, Written({"A"})},
    {"UnreadableSerialSkipped", {SerialUnreadable(Recorder(u"A")), Recorder(u"B")}, 1, Written({"B"})},
    {"OtherProductOnRecorderPathSkipped", {OtherProductOnRecorderPath(u"X"), Recorder(u"B")}, 1, Written({"B"})},
    {"SerialFillingTheBufferGives39Characters", {Recorder(LongSerial(40))}, 1, Written({Narrow(LongSerial(39))})},
    {"SerialWithWideUnitCountsAsSerialLess", {Recorder(u"\u4e2d1"), SerialLess()}, 2, Written({"", ""})},
    {"RecorderPastIndex127NotSeen", Then(Repeat(128, Keyboard()), {Recorder(u"A")}), 0, Written({})},
    {"RecorderAtIndex127Seen", Then(Repeat(127, Keyboard()), {Recorder(u"A")}), 1, Written({"A"})},
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, CountsAndListsRecorders) {
  const ScanCase& c = GetParam();
  SimHidBus bus(c.bus);
  DeviceSerialTable table = EarlierTable();

  EXPECT_EQ(ScanRecorders(bus, table), c.count);

  EXPECT_EQ(EntriesOf(table), c.entries);
  for (const auto& attempt : bus.OpenAttempts()) EXPECT_TRUE(attempt.shared) << attempt.path;
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Scan, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanWalk, LooksUpEachOfTheFirst128IndicesAfresh) {
  SimHidBus bus({Recorder(u"A")});
  DeviceSerialTable table;
  ScanRecorders(bus, table);
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 128u);
  EXPECT_EQ(bus.Calls(SimCall::DestroyInterfaceSet), 128u);
}

TEST(ScanWalk, RepeatedScansGiveTheSameAnswer) {
  SimHidBus bus({Recorder(u"A", 0), Recorder(u"A", 1), Recorder(u"B")});
  DeviceSerialTable table;
  EXPECT_EQ(ScanRecorders(bus, table), 2u);
  EXPECT_EQ(ScanRecorders(bus, table), 2u);
  EXPECT_STREQ(table.entries[0], "A");
  EXPECT_STREQ(table.entries[1], "B");
}

// --- every platform call failing in turn --------------------------------------------

// Calls made while one member index is looked at, in index order: a failure of
// one of them passes that interface by.
bool PassesInterfaceBy(SimCall call) {
  switch (call) {
    case SimCall::GetPresentInterfaces:
    case SimCall::EnumInterface:
    case SimCall::GetInterfaceDetail:
    case SimCall::AllocateMemory:
    case SimCall::OpenDevice:
    case SimCall::GetAttributes:
    case SimCall::GetSerialNumber: return true;
    default: return false;
  }
}

// The member index at which the nth call of `call` is made, for a bus whose
// interfaces each take the same calls (the detail is asked for twice).
std::size_t IndexOfCall(SimCall call, unsigned nth) {
  const unsigned perIndex = call == SimCall::GetInterfaceDetail ? 2 : 1;
  return (nth - 1) / perIndex;
}

TEST(ScanFaultSweep, FailureSkipsOneInterfaceAndLeavesNothingOpen) {
  const std::vector<SimInterface> interfaces = {Recorder(u"A"), Recorder(u"B")};
  int injected = 0;
  for (int call = 0; call < static_cast<int>(SimCall::Count_); ++call) {
    const auto which = static_cast<SimCall>(call);
    SimHidBus clean(interfaces);
    DeviceSerialTable unused;
    ASSERT_EQ(ScanRecorders(clean, unused), 2u);
    for (unsigned nth = 1; nth <= clean.Calls(which); ++nth) {
      SCOPED_TRACE(std::string(sim::SimCallName(which)) + " #" + std::to_string(nth));
      SimHidBus bus(interfaces);
      bus.FailCall(which, nth);
      DeviceSerialTable table = EarlierTable();

      const std::uint32_t count = ScanRecorders(bus, table);

      const std::size_t index = IndexOfCall(which, nth);
      if (PassesInterfaceBy(which) && index == 0) {
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(EntriesOf(table), Written({"B"}));
      } else if (PassesInterfaceBy(which) && index == 1) {
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(EntriesOf(table), Written({"A"}));
      } else {
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(EntriesOf(table), Written({"A", "B"}));
      }
      EXPECT_EQ(bus.Resources(), sim::SimResources{});
      ++injected;
    }
  }
  // 128 lookups reach the enumeration calls alone more than 500 times.
  EXPECT_GT(injected, 500);
}

}  // namespace
}  // namespace vexa
