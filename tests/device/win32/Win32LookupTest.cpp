// The real SetupAPI and HID.DLL, under Wine: Wine presents two HID interfaces
// of its own (a virtual mouse and keyboard, vendor 0x845E), a few seconds
// after its services have started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/RecorderLookup.h"
#include "device/win32/Win32HidPlatform.h"

namespace vexa {
namespace {

// The device paths the platform presents now, read through the seam.
std::vector<std::string> PresentPaths(HidPlatform& hid) {
  std::vector<std::string> paths;
  InterfaceClassId hidClass;
  hid.GetHidClass(hidClass);
  const InterfaceSet set = hid.GetPresentInterfaces(hidClass);
  if (set == kInvalidHandle) return paths;
  for (std::uint32_t index = 0;; ++index) {
    InterfaceRecord record;
    record.size = kInterfaceRecordSize;
    if (!hid.EnumInterface(set, hidClass, index, record)) break;
    std::uint32_t size = 0;
    hid.GetInterfaceDetail(set, record, nullptr, 0, &size);
    std::vector<unsigned char> detail(size);
    std::memcpy(detail.data(), &kDetailRecordSize, sizeof kDetailRecordSize);
    if (size > kDetailPathOffset && hid.GetInterfaceDetail(set, record, detail.data(), size, nullptr)) {
      paths.emplace_back(reinterpret_cast<const char*>(detail.data() + kDetailPathOffset));
    }
  }
  hid.DestroyInterfaceSet(set);
  return paths;
}

// Waits for Wine's own HID interfaces to appear.
std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> paths = PresentPaths(hid);
  while (paths.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    paths = PresentPaths(hid);
  }
  return paths;
}

TEST(Win32Lookup, RefusesWinesOwnHidInterfaces) {
  Win32HidPlatform hid;
  const std::vector<std::string> paths = WaitForPresentPaths(hid, 2);
  ASSERT_GE(paths.size(), 2u) << "Wine's HID interfaces did not appear";
  for (const std::string& path : paths) {
    EXPECT_NE(path.find("vid_845e"), std::string::npos) << path;
  }

  for (std::uint32_t index : {0u, 1u, 2u, 128u}) {
    SCOPED_TRACE(index);
    DevicePathBuffer out;
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(LookupRecorderPath(hid, index, out), kLookupRefused);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[sizeof out - 1], 0x5A);
  }
}

}  // namespace
}  // namespace vexa
