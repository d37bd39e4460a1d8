// The Windows listener under Wine: it registers its message-only window for
// the HID interface class, rings at each WM_DEVICECHANGE that tells of a HID
// interface arriving or leaving (sent to its window here by the test: no
// device can be plugged into Wine on this machine, so Windows' own delivery
// is not exercised), and its window is gone once it is let go.

#include "device/HidAnnouncements.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <string>

namespace vexa {
namespace {

constexpr GUID kHidClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

HWND ListenerWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, L"VexaHidAnnouncements", nullptr); }

struct MessageCase {
  const char* name;
  WPARAM event;
  DWORD deviceType;
  GUID classGuid;
  bool withData;
  bool rings;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class WindowsHidAnnouncements : public ::testing::TestWithParam<MessageCase> {};

TEST_P(WindowsHidAnnouncements, RingsOnlyForAHidInterfaceArrivingOrLeaving) {
  const MessageCase& c = GetParam();
  Doorbell bell;
  auto listener = ListenForHidAnnouncements(bell);
  ASSERT_NE(listener, nullptr) << "RegisterDeviceNotificationW for the HID class";
  const HWND window = ListenerWindow();
  ASSERT_NE(window, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof data;
  data.dbcc_devicetype = c.deviceType;
  data.dbcc_classguid = c.classGuid;
  // A pointer is sent, not posted: the system sends WM_DEVICECHANGE too.
  SendMessageW(window, WM_DEVICECHANGE, c.event, c.withData ? reinterpret_cast<LPARAM>(&data) : 0);
  EXPECT_EQ(bell.Rung(), c.rings);

  listener.reset();
  EXPECT_EQ(ListenerWindow(), nullptr) << "the window is gone with its thread";
}

const MessageCase kMessages[] = {
    {"HidArrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kHidClass, true, true},
    {"HidRemoval", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kHidClass, true, true},
    {"AnotherClassArriving", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kUsbDeviceClass, true, false},
    {"AVolumeArriving", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, kHidClass, true, false},
    {"HidQueryRemove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, kHidClass, true, false},
    {"NodesChangedWithoutData", DBT_DEVNODES_CHANGED, 0, kHidClass, false, false},
    {"ArrivalWithoutData", DBT_DEVICEARRIVAL, 0, kHidClass, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsHidAnnouncements, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
