// Open, scan and connect over the real SetupAPI, HID.DLL and KERNEL32, under
// Wine. Wine's own HID interfaces open but belong to another vendor; Wine
// does not enforce share modes on them, so sharing is tested on the sim bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/DeviceOpen.h"
#include "device/dialog/DeviceScan.h"
#include "device/HidConnection.h"
#include "device/dialog/RecorderConnect.h"
#include "device/Recorder.h"
#include "device/win32/Win32HidPlatform.h"
#include "tests/support/WineHidPaths.h"

namespace vexa {
namespace {

// Put in lastError before a call: 0 or a real error afterwards shows that the call wrote it.
constexpr std::uint32_t kUnwritten = 0xDEADBEEF;

class Win32Device : public ::testing::Test {
 protected:
  void SetUp() override {
    // Searched afresh for each test. Two are demanded because the tests that loop over paths would
    // pass on an empty list with nothing checked; a fatal failure here keeps the test body from
    // running.
    paths = WaitForPresentPaths(hid, 2);
    ASSERT_GE(paths.size(), 2u) << "Wine's HID interfaces did not appear in 60 s; " << DescribePresentPaths(hid);
  }

  Win32HidPlatform hid;
  std::vector<std::string> paths;
};

TEST_F(Win32Device, WinesInterfacesOpenAndNameAnotherDevice) {
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const PlatformHandle device = hid.OpenDevice(path.c_str(), ShareMode::Shared);
    ASSERT_NE(device, kInvalidHandle) << "error " << hid.LastError();
    HidAttributes attributes;
    // The structure's size goes in before the call, as HidD_GetAttributes requires of its caller.
    attributes.size = sizeof attributes;
    EXPECT_TRUE(hid.GetAttributes(device, attributes));
    // The refusals in the tests below rest on this difference.
    EXPECT_NE(attributes.vendorId, RecorderVendorId);
    EXPECT_TRUE(hid.CloseHandle(device));
  }
}

TEST_F(Win32Device, OpenRecorderPathRefusesWinesInterfacesAfterOpeningThem) {
  for (const std::string& path : paths) {
    for (OpenMode mode : {OpenMode::Shared, OpenMode::ExclusiveFirst}) {
      SCOPED_TRACE(path + (mode == OpenMode::ExclusiveFirst ? " exclusive" : " shared"));
      std::uint32_t lastError = kUnwritten;
      // kInvalidHandle alone does not tell a refused interface from a failed open; lastError does,
      // with 0 here and an error code for the missing device below.
      EXPECT_EQ(OpenRecorderPath(hid, path.c_str(), lastError, mode), kInvalidHandle);
      // 0: the open succeeded; the attributes refused the interface.
      EXPECT_EQ(lastError, 0u);
    }
  }
}

TEST_F(Win32Device, OpenRecorderPathReportsAMissingDevice) {
  // Well formed and of the HID interface class, but no such device is present, so the open itself
  // fails.
  const std::string missing = "\\\\?\\hid#vid_11b7&pid_2011#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::uint32_t lastError = kUnwritten;
  EXPECT_EQ(OpenRecorderPath(hid, missing.c_str(), lastError, OpenMode::ExclusiveFirst), kInvalidHandle);
  EXPECT_NE(lastError, 0u);
  // A sharing violation would mean that the device exists and someone else holds it.
  EXPECT_NE(lastError, kErrorSharingViolation);
  EXPECT_NE(lastError, kUnwritten);
}

TEST_F(Win32Device, ScanFindsNoRecorderAndLeavesTheTable) {
  DeviceSerialTable table;
  // A count of 0 would not show whether the scan cleared the table, so an entry is planted to be
  // found again.
  std::strcpy(table.entries[0], "earlier");

  EXPECT_EQ(ScanRecorders(hid, table), 0u);

  EXPECT_STREQ(table.entries[0], "earlier");
}

TEST_F(Win32Device, ConnectFindsNoRecorder) {
  HidConnection connection;
  PrepareHidConnection(connection);

  EXPECT_EQ(ConnectRecorder(hid, connection, ""), TransferStatus::NotFound);

  // The connection must still read as closed, with no handle or event left for a caller to
  // release.
  EXPECT_EQ(connection.isOpen, 0);
  EXPECT_EQ(connection.handle, 0);
  EXPECT_EQ(connection.writeOverlapped.event, 0) << "no event is made for a recorder that was not found";
  EXPECT_EQ(connection.readOverlapped.event, 0);
}

}  // namespace
}  // namespace vexa
