// A recording made over hidraw (a fake sysfs and /dev tree) replays on the
// simulated bus as the provider presented it: the same recorders, serial
// numbers, report lengths, paths and opens, and each recorder interface
// names its hidraw node.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "device/RecorderInventory.h"
#include "device/linux/LinuxHidPlatform.h"
#include "device/sim/DeviceRecording.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/support/RecordingReplay.h"

namespace vexa {
namespace {

using namespace testing_hidraw;
using testing_sim::ExpectSameInventory;
using testing_sim::InventoryOfRecording;

// Another program's exclusive hold on a node, for as long as it lives.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::filesystem::path& node) : fd_(::open(node.c_str(), O_RDWR | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~ExclusiveHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

void LayOut(FakeHidrawTree& tree) {
  tree.AddUsbDevice({KeyboardHid(0)});
  tree.AddUsbDevice({RecorderHid(3, "A1"), RecorderHid(4, "A1")});
  tree.AddUsbDevice({RecorderHid(5, std::nullopt)});
  tree.AddUsbDevice({RecorderHid(6, "VX-\xC3\xA9\xE2\x82\xAC", VendorReports(8, 32))});
  FakeHid noDescriptor = RecorderHid(7, "ND");
  noDescriptor.descriptor = std::nullopt;
  tree.AddUsbDevice({noDescriptor});
  FakeHid gone = RecorderHid(8, "GONE");
  gone.node = NodeKind::Missing;
  tree.AddUsbDevice({gone});
  tree.AddUsbDevice({RecorderHid(9, "HELD")});
}

TEST(LinuxRecording, HidrawSearchReplaysOnTheSimulatedBus) {
  FakeHidrawTree tree;
  LayOut(tree);
  ExclusiveHold hold(tree.Node(9));
  ASSERT_TRUE(hold.locked());
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  const Inventory original = TakeInventory(hid);

  // The tree gives every kind the recording keeps, or the replay proves less.
  using Open = InventoryInterface::Open;
  ASSERT_EQ(original.interfaces.size(), 8u);
  EXPECT_FALSE(original.interfaces[0].namesRecorder);
  EXPECT_EQ(original.interfaces[2].interfaceNumber, 1);
  EXPECT_EQ(original.interfaces[4].serial, u"VX-\u00E9\u20AC");
  EXPECT_EQ(original.interfaces[4].reportLengths->outputReportByteLength, 33);
  EXPECT_FALSE(original.interfaces[5].reportLengths.has_value());
  EXPECT_EQ(original.interfaces[6].open, Open::Failed);
  EXPECT_EQ(original.interfaces[6].openError, kErrorFileNotFound);
  EXPECT_EQ(original.interfaces[7].open, Open::Failed);
  EXPECT_EQ(original.interfaces[7].openError, kErrorSharingViolation);
  ASSERT_EQ(original.recorders.size(), 4u);

  const std::string document = sim::WriteRecording(original, {});
  const nlohmann::json entries = nlohmann::json::parse(document).at("interfaces");
  const unsigned nodes[] = {0, 3, 4, 5, 6, 7, 8, 9};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0) {
      EXPECT_FALSE(entries[i].contains("node"));
      EXPECT_FALSE(entries[i].contains("path"));
    } else {
      EXPECT_EQ(entries[i].value("node", ""), "hidraw" + std::to_string(nodes[i])) << "entry " << i;
    }
  }
  EXPECT_EQ(entries[7].at("open"), "held");
  EXPECT_EQ(entries[6].at("open"), nlohmann::json({{"error", 2}}));

  const Inventory replayed = InventoryOfRecording(document);
  ExpectSameInventory(replayed, original);
  EXPECT_EQ(sim::WriteRecording(replayed, {}), document);
}

}  // namespace
}  // namespace vexa
