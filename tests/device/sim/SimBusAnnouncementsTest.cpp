// The simulated bus announces what arrives and leaves, as the system does,
// and brings interfaces planned to arrive in at their time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "device/sim/SimDeviceSet.h"
#include "device/sim/SimHidBus.h"

namespace vexa::sim {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A bus on a clock the test moves, counting its announcements.
struct AnnouncingBus {
  // The listener and time source capture this, so an instance must stay where it was built; a copy
  // or move would leave the bus calling into the old object.
  explicit AnnouncingBus(const std::string& set) : bus(ParseSimulatedSet(set).interfaces) {
    bus.SetTimeSource([this] { return now; });
    bus.SetAnnouncementListener([this] { ++announcements; });
  }
  // Counts by enumerating: count doubles as the next index, so the first index the bus refuses
  // equals the number of interfaces present.
  unsigned Present() {
    const InterfaceSet set = bus.GetPresentInterfaces(kHidInterfaceClass);
    unsigned count = 0;
    InterfaceRecord record;
    record.size = kInterfaceRecordSize;
    while (bus.EnumInterface(set, kHidInterfaceClass, count, record)) ++count;
    bus.DestroyInterfaceSet(set);
    return count;
  }
  // A failed assertion here returns from this helper only; the calling case carries on to its own
  // expectations.
  void OpenAndClose(std::size_t index) {
    const PlatformHandle handle = bus.OpenDevice(bus.PathOf(index).c_str(), ShareMode::Shared);
    ASSERT_NE(handle, kInvalidHandle);
    bus.CloseHandle(handle);
  }

  Steady::time_point now{};
  SimHidBus bus;
  unsigned announcements = 0;
};

struct ChangeCase {
  const char* name;
  const char* set;
  std::function<void(AnnouncingBus&)> change;
  unsigned announcements;
  unsigned presentAfter;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its name instead
// of raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SimBusAnnouncement : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SimBusAnnouncement, AnnouncesArrivalsAndRemovalsOnly) {
  AnnouncingBus announcing(GetParam().set);
  GetParam().change(announcing);
  // Read before Present(), because enumerating can itself bring in interfaces that are due.
  EXPECT_EQ(announcing.announcements, GetParam().announcements);
  EXPECT_EQ(announcing.Present(), GetParam().presentAfter);
}

// Each row ends with the expected announcements, then the interfaces present. Add starts with A
// and adds one more, giving 1 and 2.
const ChangeCase kChanges[] = {
    {"Add", "serial=A", [](AnnouncingBus& b) { b.bus.Add(SimInterface{}); }, 1, 2},
    {"Unplug", "serial=A;serial=B", [](AnnouncingBus& b) { b.bus.Unplug(1); }, 1, 1},
    {"UnplugThenPlug", "serial=A",
     [](AnnouncingBus& b) {
       b.bus.Unplug(0);
       b.bus.Plug(0);
     },
     2, 1},
    {"UnpluggedAfterItsSecondOpen", "serial=A,unplug=2",
     [](AnnouncingBus& b) {
       b.OpenAndClose(0);
       b.OpenAndClose(0);
     },
     1, 0},
    {"AnOpenErrorChangesSilently", "serial=A,open=error:5", [](AnnouncingBus& b) { b.bus.SetOpenError(0, 0); }, 0, 1},
    {"AnArrivalBeforeItsTimeIsNotThere", "serial=A,arrive=1000", [](AnnouncingBus& b) { b.now += 999ms; }, 0, 0},
    {"AnArrivalAtItsTimeIsAnnounced", "serial=A,arrive=1000;serial=B,arrive=3000",
     [](AnnouncingBus& b) {
       b.now += 1000ms;
       // Moving now calls nothing on the bus, so the arrival must be brought in before the count
       // is read. At 1000 ms A is due and B, at 3000, is not: one announcement, one present.
       b.bus.BringInArrivals();
     },
     1, 1},
    {"AnAddedInterfacePlannedLaterIsNotThereYet", "serial=A",
     [](AnnouncingBus& b) {
       SimInterface later;
       later.arriveAtMs = 500;
       // The clock still reads 0 and the plan says 500 ms, so adding is silent and only A is
       // counted.
       b.bus.Add(later);
     },
     0, 1},
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SimBusAnnouncement, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimBusArrival, AnEnumerationBringsItInWithoutAListener) {
  SimHidBus bus(ParseSimulatedSet("serial=A;serial=B,arrive=250").interfaces);
  Steady::time_point now{};
  // Captured by reference, so advancing now below is seen by the bus.
  bus.SetTimeSource([&now] { return now; });
  EXPECT_EQ(bus.NextArrival(), Steady::time_point{} + 250ms);
  now += 250ms;
  const InterfaceSet set = bus.GetPresentInterfaces(kHidInterfaceClass);
  InterfaceRecord record;
  record.size = kInterfaceRecordSize;
  // A holds index 0, so index 1 succeeds only once B has arrived.
  EXPECT_TRUE(bus.EnumInterface(set, kHidInterfaceClass, 1, record)) << "B is there at its time";
  bus.DestroyInterfaceSet(set);
  EXPECT_FALSE(bus.NextArrival().has_value()) << "nothing more planned";
}

TEST(SimBusArrival, ListenerRemovedHearsNothingMore) {
  AnnouncingBus announcing("serial=A");
  announcing.bus.SetAnnouncementListener({});
  // With the listener still set this would count 1, as in the Unplug case.
  announcing.bus.Unplug(0);
  EXPECT_EQ(announcing.announcements, 0u);
}

}  // namespace
}  // namespace vexa::sim
