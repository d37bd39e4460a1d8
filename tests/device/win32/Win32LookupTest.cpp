// The real SetupAPI and HID.DLL, under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/dialog/RecorderLookup.h"
#include "device/win32/Win32HidPlatform.h"
#include "tests/support/WineHidPaths.h"

namespace vexa {
namespace {

TEST(Win32Lookup, RefusesWinesOwnHidInterfaces) {
  Win32HidPlatform hid;
  const std::vector<std::string> paths = WaitForPresentPaths(hid, 2);
  ASSERT_GE(paths.size(), 2u) << "Wine's HID interfaces did not appear in 60 s; " << DescribePresentPaths(hid);
  for (const std::string& path : paths) {
    EXPECT_NE(path.find("vid_845e"), std::string::npos) << path;
  }

  // With at least two interfaces present, 0 and 1 reach real ones. 128 lies just past the indices
  // 0 to 127 that the dialog's scan walks. The answer is the same for all four.
  for (std::uint32_t index : {0u, 1u, 2u, 128u}) {
    SCOPED_TRACE(index);
    DevicePathBuffer out;
    // A nonzero fill, so that even a lone terminator written at either end of the buffer would
    // show.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(LookupRecorderPath(hid, index, out), LookupResult::Refused);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[sizeof out - 1], 0x5A);
  }
}

}  // namespace
}  // namespace vexa
