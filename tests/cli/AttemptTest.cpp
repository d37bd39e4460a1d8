// One programming attempt of the command line: what it says, and when.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/SeamInventory.h"
#include "cli/Attempt.h"
#include "device/RecorderInventory.h"
#include "device/sim/SimHidBus.h"
#include "tests/support/ForwardingHidPlatform.h"
#include "tests/support/SimRecorders.h"

namespace vexa::cli {
namespace {

using testing_sim::Recorder;

// The inventory's one recorder, held and programmed as ProgramHeldAndRecord
// does it, with `settled` where the log's line is written; nothing recorded.
AttemptResult ProgramTheRecorder(HidPlatform& hid, const Inventory& inventory, const OperatorText& text,
                                 const std::function<void(const AttemptResult&)>& settled) {
  const auto devices = vexa::testing::DevicesOver(hid);
  HeldRecorder held(*devices, inventory, inventory.recorders.at(0), SystemClock());
  AttemptResult result = ProgramHeld(held, text, SystemClock());
  if (!result.inUse && !result.interrupted) {
    settled(result);
    SayVerdict(text, result);
  }
  Release(held);
  return result;
}

// Notes each close of a handle, after the first write, in the attempt's own
// sequence of events.
class CloseWatch : public testing::ForwardingHidPlatform {
 public:
  CloseWatch(HidPlatform& inner, std::vector<std::string>& events) : ForwardingHidPlatform(inner), events_(events) {
    afterWrite = [this] { written_ = true; };
  }
  // The connection's handles close together: one event for them.
  bool CloseHandle(PlatformHandle handle) override {
    if (written_ && (events_.empty() || events_.back() != "close")) events_.push_back("close");
    return ForwardingHidPlatform::CloseHandle(handle);
  }

 private:
  std::vector<std::string>& events_;
  bool written_ = false;
};

struct OrderCase {
  const char* name;
  sim::WriteBehaviour write;
  std::vector<std::string> expected;  // the first events after the write, in order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AttemptOrder : public ::testing::TestWithParam<OrderCase> {};

// Every outcome is logged and said before the connection closes: closing
// waits for a write the platform still holds (on Linux the kernel keeps a
// USB write for its 5 s timeout), and on Linux closing any hidraw node waits
// while another recorder's write is inside the kernel. (The dialog says a
// success after the close: tests/programming.)
TEST_P(AttemptOrder, EveryOutcomeIsSaidBeforeTheClose) {
  sim::SimInterface device = Recorder(u"VX1");
  device.write = GetParam().write;
  sim::SimHidBus bus({device});
  std::vector<std::string> events;
  CloseWatch hid(bus, events);
  const Inventory inventory = vexa::testing::TakeSeamInventory(hid);
  ASSERT_EQ(inventory.recorders.size(), 1u);

  ProgramTheRecorder(
      hid, inventory,
      [&](const std::string& line) {
        if (line.find("passed.") == 0 || line.find("failed.") == 0) events.push_back(line.substr(0, 7));
      },
      [&](const AttemptResult&) { events.push_back("settled"); });

  ASSERT_GE(events.size(), GetParam().expected.size());
  // "passed." of the connect comes before the write and is not among them.
  const std::vector<std::string> afterWrite(events.end() - static_cast<std::ptrdiff_t>(GetParam().expected.size()),
                                            events.end());
  EXPECT_EQ(afterWrite, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptOrder,
    ::testing::Values(OrderCase{"Stuck", sim::WriteBehaviour::Stuck, {"settled", "failed.", "close"}},
                      OrderCase{"TimedOut", sim::WriteBehaviour::Timeout, {"settled", "failed.", "close"}},
                      OrderCase{"Refused", sim::WriteBehaviour::Refuse, {"settled", "failed.", "close"}},
                      OrderCase{"Programmed", sim::WriteBehaviour::Ok, {"settled", "passed.", "close"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One writer per recorder: an interface another program holds, even only
// shared (another vexa-update searching), is never written through a shared
// open. The attempt is not made: nothing is said, nothing settled.
TEST(AttemptHold, AHeldRecorderIsInUseAndNothingIsSaidOrWritten) {
  for (const ShareMode hold : {ShareMode::Shared, ShareMode::Exclusive}) {
    sim::SimHidBus bus({Recorder(u"VX1")});
    const Inventory inventory = vexa::testing::TakeSeamInventory(bus);
    ASSERT_EQ(inventory.recorders.size(), 1u);
    const PlatformHandle other = bus.OpenDevice(bus.PathOf(0).c_str(), hold);
    std::vector<std::string> events;
    const AttemptResult result = ProgramTheRecorder(
        bus, inventory, [&](const std::string& line) { events.push_back(line); },
        [&](const AttemptResult&) { events.push_back("settled"); });
    EXPECT_TRUE(result.inUse);
    EXPECT_EQ(result.outcome, UpdateOutcome::NotRun);
    EXPECT_TRUE(events.empty()) << events.front();
    EXPECT_TRUE(bus.ReceivedWrites().empty());
    bus.CloseHandle(other);
    EXPECT_EQ(bus.Resources(), sim::SimResources{}) << "the claim let go of everything it opened";
  }
}

// The stages' times come from the clock the attempt is given.
TEST(AttemptHold, AClaimedRecorderIsProgrammedWithItsStagesTimed) {
  sim::SimInterface device = Recorder(u"VX1");
  device.write = sim::WriteBehaviour::Slow;
  device.slowMs = 100;
  sim::SimHidBus bus({device});
  const Inventory inventory = vexa::testing::TakeSeamInventory(bus);
  const AttemptResult result = ProgramTheRecorder(
      bus, inventory, [](const std::string&) {}, [](const AttemptResult&) {});
  EXPECT_EQ(result.outcome, UpdateOutcome::Programmed);
  ASSERT_TRUE(result.times.connect && result.times.write);
  EXPECT_GE(*result.times.write, 100) << "the slow write's own time";
  EXPECT_FALSE(result.times.search) << "the search is timed by its caller";
}

}  // namespace
}  // namespace vexa::cli
