/*
 * Checks how the bench tells a recorder that stayed plugged in from one that was newly attached,
 * and which ports a request for certain ports covers. Inventories are built by hand and given one
 * after another to a tracker, as successive searches would be. A mark set on an attachment after
 * one search shows in a later one whether the tracker still takes it for the same attachment. The
 * order of the calls therefore matters, and each case starts with a fresh tracker.
 */
#include "cli/BenchAttachments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexa::cli {
namespace {

// A recorder as a search lists it: its serial number, port and interface paths.
struct Listed {
  std::u16string serial;
  std::string port;
  std::vector<std::string> paths;
};

// Builds what a search would have found. Paths in `heldPaths` become interfaces that could not be
// opened because they are in use; no recorder in the inventory refers to them.
Inventory InventoryOf(const std::vector<Listed>& recorders, const std::vector<std::string>& heldPaths = {}) {
  Inventory inventory;
  for (const Listed& listed : recorders) {
    InventoryRecorder recorder{listed.serial, {}, listed.port};
    for (const std::string& path : listed.paths) {
      // A recorder refers to its interfaces by index, so the index must be taken before the entry
      // is appended.
      recorder.interfaces.push_back(inventory.interfaces.size());
      InventoryInterface entry;
      entry.path = path;
      entry.open = InventoryInterface::Open::Ok;
      entry.serial = listed.serial;
      inventory.interfaces.push_back(entry);
    }
    inventory.recorders.push_back(recorder);
  }
  for (const std::string& path : heldPaths) {
    InventoryInterface entry;
    entry.path = path;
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
  std::vector<std::string> heldInSecond;
  bool continued;  // the first recorder of the second search is the first one's attachment
};

// Each case searches three times: the first inventory, the second, then the first again. If the
// second search broke the attachment, the third finds a new one, unmarked and begun a second
// later. A known port outweighs a path: in OtherPort the path p0 is unchanged, yet the attachment
// ends. Paths decide when the port is empty, and a path in use elsewhere keeps an attachment whose
// recorder is not listed.
TEST(Attachments, ARecorderStaysOneAttachmentWhileItKeepsItsSerialAndPortOrAPath) {
  const std::vector<FollowCase> cases = {
      {"SamePort", {{u"A", "1-1", {"p0"}}}, {{u"A", "1-1", {"p1"}}}, {}, true},
      {"OtherPort", {{u"A", "1-1", {"p0"}}}, {{u"A", "1-2", {"p0"}}}, {}, false},
      {"OtherSerialSamePort", {{u"A", "1-1", {"p0"}}}, {{u"B", "1-1", {"p0"}}}, {}, false},
      {"NoPortSharedPath", {{u"A", "", {"p1"}}}, {{u"A", "", {"p0", "p1"}}}, {}, true},
      {"NoPortNoSharedPath", {{u"A", "", {"p1"}}}, {{u"A", "", {"p2"}}}, {}, false},
      {"SerialLessSamePort", {{u"", "1-1", {"p1"}}}, {{u"", "1-1", {"p0", "p1"}}}, {}, true},
      {"GoneBetween", {{u"A", "1-1", {"p0"}}}, {}, {}, false},
      {"HeldElsewhereBetween", {{u"A", "1-1", {"p0"}}}, {}, {"p0"}, true},
  };
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  for (const FollowCase& c : cases) {
    AttachmentTracker tracker;
    Attachment* first = tracker.Follow(InventoryOf(c.first), now).at(0);
    // The mark is set through the tracker's pointer, and a later Follow has to show it again.
    first->attempted = true;
    tracker.Follow(InventoryOf(c.second, c.heldInSecond), now);
    const std::vector<Attachment*> third = tracker.Follow(InventoryOf(c.first), now + std::chrono::seconds(1));
    EXPECT_EQ(third.at(0)->attempted, c.continued) << c.name;
    EXPECT_EQ(third.at(0)->began == now, c.continued) << c.name;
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
