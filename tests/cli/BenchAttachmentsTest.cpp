#include "cli/BenchAttachments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexa::cli {
namespace {

// A recorder as a search lists it: its serial number, port and interface
// paths, and the USB device as the platform numbers it (empty: it does not).
struct Listed {
  std::u16string serial;
  std::string port;
  std::vector<std::string> paths;
  std::string usbDevice = {};
};

// An interface another program holds, as a search meets it.
struct Held {
  std::string path;
  std::string port = {};
  std::string usbDevice = {};
};

Inventory InventoryOf(const std::vector<Listed>& recorders, const std::vector<Held>& held = {}) {
  Inventory inventory;
  for (const Listed& listed : recorders) {
    InventoryRecorder recorder{listed.serial, {}, listed.port, listed.usbDevice};
    for (const std::string& path : listed.paths) {
      recorder.interfaces.push_back(inventory.interfaces.size());
      InventoryInterface entry;
      entry.path = path;
      entry.open = InventoryInterface::Open::Ok;
      entry.serial = listed.serial;
      inventory.interfaces.push_back(entry);
    }
    inventory.recorders.push_back(recorder);
  }
  for (const Held& hold : held) {
    InventoryInterface entry;
    entry.path = hold.path;
    entry.port = hold.port;
    entry.usbDevice = hold.usbDevice;
    entry.namesRecorder = true;
    entry.open = InventoryInterface::Open::Failed;
    entry.openFailure = OpenFailure::InUse;
    inventory.interfaces.push_back(entry);
  }
  return inventory;
}

struct FollowCase {
  const char* name;
  std::vector<Listed> first;
  std::vector<Listed> second;
  std::vector<Held> heldInSecond;
  bool continued;  // the first recorder of the second search is the first one's attachment
};

TEST(Attachments, ARecorderStaysOneAttachmentWhileItKeepsItsSerialAndPortOrAPath) {
  const std::vector<FollowCase> cases = {
      {"SamePort", {{u"A", "1-1", {"p0"}}}, {{u"A", "1-1", {"p1"}}}, {}, true},
      {"OtherPort", {{u"A", "1-1", {"p0"}}}, {{u"A", "1-2", {"p0"}}}, {}, false},
      {"OtherSerialSamePort", {{u"A", "1-1", {"p0"}}}, {{u"B", "1-1", {"p0"}}}, {}, false},
      {"NoPortSharedPath", {{u"A", "", {"p1"}}}, {{u"A", "", {"p0", "p1"}}}, {}, true},
      {"NoPortNoSharedPath", {{u"A", "", {"p1"}}}, {{u"A", "", {"p2"}}}, {}, false},
      {"SerialLessSamePort", {{u"", "1-1", {"p1"}}}, {{u"", "1-1", {"p0", "p1"}}}, {}, true},
      {"GoneBetween", {{u"A", "1-1", {"p0"}}}, {}, {}, false},
      {"HeldElsewhereBetween", {{u"A", "1-1", {"p0"}}}, {}, {{"p0"}}, true},
      // Linux numbers a USB device anew each time it is enumerated: a unit
      // swapped for another on one port between two searches is another
      // attachment, whatever their serial numbers.
      {"SameUsbDevice", {{u"", "1-1", {"p0"}, "1:5"}}, {{u"", "1-1", {"p0"}, "1:5"}}, {}, true},
      {"SwappedOnOnePort", {{u"", "1-1", {"p0"}, "1:5"}}, {{u"", "1-1", {"p0"}, "1:6"}}, {}, false},
      {"SwappedOneFactorySerial", {{u"VX", "1-1", {"p0"}, "1:5"}}, {{u"VX", "1-1", {"p0"}, "1:6"}}, {}, false},
  };
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  for (const FollowCase& c : cases) {
    AttachmentTracker tracker;
    Attachment* first = tracker.Follow(InventoryOf(c.first), now).at(0);
    first->attempted = true;
    tracker.Follow(InventoryOf(c.second, c.heldInSecond), now);
    const std::vector<Attachment*> third = tracker.Follow(InventoryOf(c.first), now + std::chrono::seconds(1));
    EXPECT_EQ(third.at(0)->attempted, c.continued) << c.name;
    EXPECT_EQ(third.at(0)->began == now, c.continued) << c.name;
  }
}

// An attempt that failed because no interface listed took the report is
// due again once the recorder shows an interface it did not have, and only then.
TEST(Attachments, ANewInterfaceMakesARecorderThatTookNoReportDueAgain) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    bool tookNoReport;
    std::vector<std::string> laterPaths;
    bool dueAgain;
  };
  const std::vector<Case> cases = {
      {"NewInterface", true, {"p0", "p1"}, true},
      {"SameInterfaces", true, {"p0"}, false},
      {"OneOfTwoLeft", true, {"p1"}, true},
      {"FailedOtherwise", false, {"p0", "p1"}, false},
  };
  for (const Case& c : cases) {
    AttachmentTracker tracker;
    Attachment* first = tracker.Follow(InventoryOf({{u"A", "1-1", {"p0"}}}), now).at(0);
    first->attempted = true;
    first->awaitsTakingInterface = c.tookNoReport;
    Attachment* later = tracker.Follow(InventoryOf({{u"A", "1-1", c.laterPaths}}), now).at(0);
    EXPECT_EQ(later->attempted, !c.dueAgain) << c.name;
    EXPECT_EQ(later->began, now) << c.name << ": the same attachment";
  }
}

TEST(Attachments, TwoRecordersOfOneSerialNumberAreTwoAttachments) {
  AttachmentTracker tracker;
  const auto now = std::chrono::system_clock::now();
  const auto first = tracker.Follow(InventoryOf({{u"A", "1-1", {"p0"}}, {u"A", "1-2", {"p1"}}}), now);
  ASSERT_EQ(first.size(), 2u);
  first[0]->attempted = true;
  // The same two recorders in reverse order: the mark must follow port 1-1 to the second place, so
  // position in the list is no identity.
  const auto second = tracker.Follow(InventoryOf({{u"A", "1-2", {"p1"}}, {u"A", "1-1", {"p0"}}}), now);
  EXPECT_FALSE(second[0]->attempted);
  EXPECT_TRUE(second[1]->attempted);
}

// A recorder another bench holds when this one first meets it: its
// attachment begins then, before that bench can record it programmed, so
// that what the log then says is about this very attachment.
TEST(Attachments, OneFirstSeenHeldBeginsItsAttachmentThen) {
  const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  const auto later = then + std::chrono::seconds(3);
  struct Case {
    const char* name;
    Held held;
    Listed listed;
    bool continued;
  };
  const std::vector<Case> cases = {
      {"ByUsbDevice", {"p0", "1-1", "1:5"}, {u"", "1-1", {"p0"}, "1:5"}, true},
      {"ByPortWhereNoUsbDevice", {"p0", "1-1"}, {u"X", "1-1", {"p9"}}, true},
      {"ByPathWhereNoPort", {"p0"}, {u"X", "", {"p0"}}, true},
      {"NotAnotherUsbDevice", {"p0", "1-1", "1:5"}, {u"", "1-1", {"p0"}, "1:7"}, false},
      {"NotAnotherPort", {"p0", "1-1"}, {u"", "1-2", {"p1"}}, false},
  };
  for (const Case& c : cases) {
    AttachmentTracker tracker;
    EXPECT_TRUE(tracker.Follow(InventoryOf({}, {c.held}), then).empty()) << c.name;
    ASSERT_EQ(tracker.Current().size(), 1u) << c.name;
    EXPECT_TRUE(tracker.Current().front().heldUnlisted) << c.name;
    EXPECT_EQ(tracker.Current().front().port, c.held.port) << c.name;
    // Still held: the same one, not another.
    tracker.Follow(InventoryOf({}, {c.held}), then + std::chrono::seconds(1));
    ASSERT_EQ(tracker.Current().size(), 1u) << c.name;
    const std::vector<Attachment*> listed = tracker.Follow(InventoryOf({c.listed}), later);
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0]->began == then, c.continued) << c.name;
    EXPECT_FALSE(listed[0]->heldUnlisted) << c.name;
    EXPECT_EQ(listed[0]->serial, c.listed.serial) << c.name;
  }
}

// No asked port covers everything, even an unknown port; once one is asked, an empty port is not
// covered. A longer port counts only if a separator follows the asked one: 1-1 covers 1-1.4 but
// not 1-10.
TEST(Attachments, PortsCoverThemselvesAndWhatIsBehindThem) {
  struct Case {
    std::vector<std::string> asked;
    std::string port;
    bool covered;
  };
  const std::vector<Case> cases = {
      {{}, "", true},
      {{}, "1-1", true},
      {{"1-1"}, "1-1", true},
      {{"1-1"}, "1-1.4", true},
      {{"1-1"}, "1-1.4.2", true},
      {{"1-1"}, "1-10", false},
      {{"1-1"}, "1-", false},
      {{"1-1"}, "", false},
      {{"1-1.2"}, "1-1", false},
      {{"2-3", "1-1"}, "1-1.1", true},
      {{"PCIROOT(0)#USB(1)"}, "PCIROOT(0)#USB(1)#USB(3)", true},
      {{"PCIROOT(0)#USB(1)"}, "PCIROOT(0)#USB(12)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PortCovered(c.asked, c.port), c.covered) << c.port;
}

}  // namespace
}  // namespace vexa::cli
