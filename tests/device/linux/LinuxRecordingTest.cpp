// A recording made over hidraw (a fake sysfs and /dev tree) keeps each
// node's own path and replays on the simulated bus as the devices presented
// it: the same recorders, serial numbers, report lengths, interface numbers
// and opens, each recorder interface naming its hidraw node. A recording an
// earlier version made over hidraw, in the Windows layout, replays as the
// same devices too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "device/RecorderInventory.h"
#include "device/linux/HidrawDevices.h"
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
  HidrawDevices devices(tree.sysfs(), tree.dev());
  const Inventory original = TakeInventory(devices);

  // The tree gives every kind the recording keeps, or the replay proves less.
  using Open = InventoryInterface::Open;
  ASSERT_EQ(original.interfaces.size(), 8u);
  EXPECT_FALSE(original.interfaces[0].namesRecorder);
  EXPECT_EQ(original.interfaces[1].path, tree.Node(3).string());
  EXPECT_EQ(original.interfaces[2].interfaceNumber, 1);
  EXPECT_EQ(original.interfaces[4].serial, u"VX-\u00E9\u20AC");
  EXPECT_EQ(original.interfaces[4].reportLengths->output, 33);
  EXPECT_FALSE(original.interfaces[5].reportLengths.has_value());
  EXPECT_EQ(original.interfaces[6].open, Open::Failed);
  EXPECT_EQ(original.interfaces[6].openFailure, OpenFailure::Gone);
  EXPECT_EQ(original.interfaces[7].open, Open::Failed);
  EXPECT_EQ(original.interfaces[7].openFailure, OpenFailure::InUse);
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
      EXPECT_EQ(entries[i].value("path", ""), tree.Node(nodes[i]).string()) << "entry " << i;
    }
  }
  EXPECT_EQ(entries[7].at("open"), "held");
  EXPECT_EQ(entries[6].at("open"), nlohmann::json({{"error", ENOENT}, {"failure", "gone"}}));
  EXPECT_EQ(entries[2].at("interface"), 1);

  const Inventory replayed = InventoryOfRecording(document);
  ExpectSameInventory(replayed, original);
  // Recorded again from the replay, in the Windows layout, it replays the same.
  ExpectSameInventory(InventoryOfRecording(sim::WriteRecording(replayed, {})), original);
}

// What version 2 wrote over hidraw: paths in the Windows layout that name
// their nodes. They replay as the same devices, each naming its node.
TEST(LinuxRecording, AnEarlierRecordingInTheWindowsLayoutReplaysAsTheSameDevices) {
  const std::string document = R"({"format": "vexa-device-set", "version": 2, "interfaces": [
    {"index":0,"vendor_id":"11b7","product_id":"2011","path":"\\\\?\\hid#vid_11b7&pid_2011&mi_00#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}","node":"hidraw3","port":"1-1.2","open":"free","serial":[65,49],"input_report_length":64,"output_report_length":64},
    {"index":1,"vendor_id":"11b7","product_id":"2011","path":"\\\\?\\hid#vid_11b7&pid_2011&mi_01#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}","node":"hidraw4","port":"1-1.2","open":"free","serial":[65,49],"input_report_length":64,"output_report_length":8}]})";
  const Inventory replayed = InventoryOfRecording(document);
  ASSERT_EQ(replayed.interfaces.size(), 2u);
  EXPECT_EQ(replayed.interfaces[0].node, "/dev/hidraw3");
  EXPECT_EQ(replayed.interfaces[1].node, "/dev/hidraw4");
  EXPECT_EQ(replayed.interfaces[1].interfaceNumber, 1);
  ASSERT_EQ(replayed.recorders.size(), 1u);
  EXPECT_EQ(replayed.recorders[0].serial, u"A1");
  EXPECT_EQ(replayed.recorders[0].port, "1-1.2");
  EXPECT_EQ(replayed.recorders[0].interfaces, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace vexa
