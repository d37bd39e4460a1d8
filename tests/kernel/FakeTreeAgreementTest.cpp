// The fast tests' fake sysfs trees against the kernel's own: the same
// recorders, made by the gadget framework and laid out by FakeHidrawTree, give
// the hidraw provider the same inventory. When the kernel shows something the
// fake trees do not, this case says where.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/RecorderInventory.h"
#include "device/linux/HidrawDevices.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/kernel/Gadget.h"
#include "tests/kernel/RecorderReport.h"

namespace vexa::kernel {
namespace {

using testing_hidraw::FakeHid;
using testing_hidraw::FakeHidrawTree;
using testing_hidraw::RecorderHid;

unsigned NodeNumber(const std::string& node) { return static_cast<unsigned>(std::stoul(node.substr(11))); }

// The fake tree's picture of recorders the kernel has enumerated.
void LayOut(FakeHidrawTree& tree, const Gadget& gadget, const std::optional<std::string>& serial) {
  std::vector<FakeHid> hids;
  for (const auto& node : gadget.HostNodes()) {
    hids.push_back(RecorderHid(NodeNumber(node), serial, RecorderReportDescriptor()));
  }
  tree.AddUsbDevice(hids);
}

std::string Describe(const InventoryInterface& i) {
  // The node's name: the fake tree's /dev is a folder of its own.
  std::string text = i.path.substr(i.path.rfind('/') + 1) + " recorder=" + std::to_string(i.namesRecorder) +
                     " open=" + std::to_string(static_cast<int>(i.open)) + " mi=" + std::to_string(i.interfaceNumber);
  text += std::string(" usb-device=") + (i.usbDevice.empty() ? "none" : "known");
  text +=
      " serial=" + (i.serial ? std::to_string(i.serial->size()) + ":" + std::string(i.serial->begin(), i.serial->end())
                             : std::string("none"));
  if (i.reportLengths) {
    text += " lengths=" + std::to_string(i.reportLengths->input) + "/" + std::to_string(i.reportLengths->output);
  }
  return text;
}

TEST(FakeTrees, GiveTheHidrawProviderTheSameInventoryAsTheKernel) {
  const std::string longSerial = std::string(90, 'S') + "0123456789";
  const std::string multibyteSerial = "caf\xc3\xa9-" + std::string(60, 'x') + "\xe8\xa8\x98\xe9\x8c\xb2";
  Gadget longOne({.name = "long", .serial = longSerial});
  Gadget serialLess(
      {.name = "none", .serial = std::nullopt, .interfaces = {Interface::KernelHid, Interface::KernelHid}});
  Gadget multibyte({.name = "multi", .serial = multibyteSerial});
  longOne.Bind(0);
  serialLess.Bind(1);
  multibyte.Bind(2);

  FakeHidrawTree tree;
  LayOut(tree, longOne, longSerial);
  LayOut(tree, serialLess, std::nullopt);
  LayOut(tree, multibyte, multibyteSerial);

  HidrawDevices kernel;
  HidrawDevices fake(tree.sysfs(), tree.dev());
  const Inventory real = TakeInventory(kernel);
  const Inventory faked = TakeInventory(fake);

  ASSERT_EQ(real.interfaces.size(), 4u);
  ASSERT_EQ(faked.interfaces.size(), real.interfaces.size());
  for (std::size_t i = 0; i < real.interfaces.size(); ++i) {
    EXPECT_EQ(Describe(faked.interfaces[i]), Describe(real.interfaces[i])) << "interface " << i;
  }
  ASSERT_EQ(faked.recorders.size(), real.recorders.size());
  for (std::size_t i = 0; i < real.recorders.size(); ++i) {
    EXPECT_TRUE(faked.recorders[i].serial == real.recorders[i].serial) << "recorder " << i;
    EXPECT_EQ(faked.recorders[i].interfaces, real.recorders[i].interfaces) << "recorder " << i;
  }
}

}  // namespace
}  // namespace vexa::kernel
