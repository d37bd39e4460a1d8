// The command line's inventory over the real SetupAPI and HID.DLL, under
// Wine: one search asks SetupAPI for the HID interfaces once, where the
// dialog's scan asks once per member index. Wine's own interfaces (vendor
// 0x845E) are listed, and none of them is taken for a recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/SeamInventory.h"
#include "device/dialog/DeviceScan.h"
#include "device/RecorderInventory.h"
#include "device/win32/Win32HidPlatform.h"
#include "tests/support/ForwardingHidPlatform.h"
#include "tests/support/WineHidPaths.h"

namespace vexa {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::IsEmpty;

const std::string kWineVendor = "vid_845e";

class Win32Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    winePaths = WaitForPresentPaths(hid, 2);
    ASSERT_GE(winePaths.size(), 2u) << "Wine's HID interfaces did not appear in 60 s; " << DescribePresentPaths(hid);
    for (const std::string& path : winePaths) ASSERT_NE(path.find(kWineVendor), std::string::npos) << path;
  }

  Win32HidPlatform hid;
  testing::ForwardingHidPlatform counted{hid};
  std::vector<std::string> winePaths;
};

TEST_F(Win32Inventory, OneSearchAsksForTheInterfacesOnce) {
  const Inventory inventory = vexa::testing::TakeSeamInventory(counted);
  EXPECT_EQ(counted.PresentInterfacesCalls(), 1u);

  // Once per search, not once for good: the next search asks afresh.
  vexa::testing::TakeSeamInventory(counted);
  EXPECT_EQ(counted.PresentInterfacesCalls(), 2u);

  EXPECT_TRUE(inventory.enumerated);
  EXPECT_FALSE(inventory.interrupted);
  EXPECT_THAT(inventory.recorders, IsEmpty());
}

TEST_F(Win32Inventory, ListsWinesInterfacesAsNotNamingTheRecorder) {
  const Inventory inventory = vexa::testing::TakeSeamInventory(counted);

  for (const std::string& path : winePaths) {
    EXPECT_THAT(inventory.interfaces, Contains(Field(&InventoryInterface::path, path))) << path;
  }
  for (std::size_t i = 0; i < inventory.interfaces.size(); ++i) {
    const InventoryInterface& entry = inventory.interfaces[i];
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(entry.memberIndex, i);
    if (entry.path.find(kWineVendor) == std::string::npos) continue;
    EXPECT_FALSE(entry.namesRecorder);
    EXPECT_EQ(entry.open, InventoryInterface::Open::NotTried);
    EXPECT_FALSE(entry.serial.has_value());
  }
  EXPECT_THAT(inventory.recorders, IsEmpty());
}

// The port as SetupAPI and the configuration manager give it: a location
// path (never one interface's "#USBMI(N)" element) or none as invalid data,
// with the size asked first as for any property. What Wine gives for its
// own interfaces is printed.
TEST_F(Win32Inventory, PortOfEachInterfaceIsALocationPathOrNone) {
  InterfaceClassId hidClass;
  hid.GetHidClass(hidClass);
  const InterfaceSet set = hid.GetPresentInterfaces(hidClass);
  ASSERT_NE(set, kInvalidHandle);
  std::size_t asked = 0;
  for (std::uint32_t index = 0;; ++index) {
    InterfaceRecord record;
    record.size = kInterfaceRecordSize;
    if (!hid.EnumInterface(set, hidClass, index, record)) break;
    ++asked;
    std::uint32_t needed = 0;
    EXPECT_FALSE(hid.GetInterfacePort(set, record, nullptr, 0, &needed)) << "the size comes first";
    const std::uint32_t error = hid.LastError();
    if (error == kErrorInvalidData) {
      std::printf("interface %u: no port\n", static_cast<unsigned>(index));
      continue;
    }
    ASSERT_EQ(error, kErrorInsufficientBuffer) << "interface " << index;
    ASSERT_GE(needed, 2u);
    std::vector<char> port(needed, 'x');
    ASSERT_TRUE(hid.GetInterfacePort(set, record, port.data(), needed, nullptr)) << "interface " << index;
    const std::string text(port.data());
    std::printf("interface %u: port %s\n", static_cast<unsigned>(index), text.c_str());
    EXPECT_EQ(text.size() + 1, needed);
    EXPECT_EQ(text.find("#USBMI("), std::string::npos) << text;
  }
  hid.DestroyInterfaceSet(set);
  EXPECT_EQ(asked, winePaths.size());
}

TEST_F(Win32Inventory, TheDialogsScanAsksOncePerMemberIndex) {
  DeviceSerialTable table;

  EXPECT_EQ(ScanRecorders(counted, table), 0u);

  // The scan walks member indices 0 to 127 with a fresh enumeration each.
  EXPECT_EQ(counted.PresentInterfacesCalls(), 128u);
}

}  // namespace
}  // namespace vexa
