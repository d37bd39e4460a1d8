// Windows: a message-only window on a thread of its own, registered with
// RegisterDeviceNotificationW for the HID device interface class, so that
// the system sends it WM_DEVICECHANGE as HID interfaces arrive and leave.
// (Wine delivers these too, from its own device manager.)

#include "device/HidAnnouncements.h"

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <future>
#include <thread>

namespace vexa {
namespace {

// GUID_DEVINTERFACE_HID, the HID device interface class.
constexpr GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr wchar_t kWindowClass[] = L"VexaHidAnnouncements";
constexpr UINT kStopMessage = WM_APP + 1;

// Whether a WM_DEVICECHANGE tells of a HID interface arriving or leaving.
bool AnnouncesHidInterface(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
  if (header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(wchar_t)) return false;
  const auto* announced = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  return IsEqualGUID(announced->dbcc_classguid, kHidInterfaceClass) != FALSE;
}

LRESULT CALLBACK AnnouncementWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto* bell = reinterpret_cast<Doorbell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (bell != nullptr && AnnouncesHidInterface(wParam, lParam)) bell->Ring();
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window, its registration and its messages, all on the listener's thread.
class NotificationWindow {
 public:
  explicit NotificationWindow(Doorbell& bell) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = AnnouncementWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // already registered by an earlier listener: fine
    window_ =
        CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bell));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    registration_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~NotificationWindow() {
    if (registration_ != nullptr) UnregisterDeviceNotification(registration_);
    if (window_ != nullptr) DestroyWindow(window_);
  }
  NotificationWindow(const NotificationWindow&) = delete;
  NotificationWindow& operator=(const NotificationWindow&) = delete;

  bool Registered() const { return registration_ != nullptr; }

 private:
  HWND window_ = nullptr;
  HDEVNOTIFY registration_ = nullptr;
};

class DeviceNotificationListener final : public HidAnnouncements {
 public:
  explicit DeviceNotificationListener(Doorbell& bell) : bell_(bell) {
    // The thread owns the promise it keeps: it may still be inside
    // set_value when this constructor, woken by it, has returned.
    std::promise<bool> started;
    std::future<bool> registered = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { Listen(started); });
    registered_ = registered.get();
  }
  ~DeviceNotificationListener() override {
    // The thread's message queue exists before it says it started.
    PostThreadMessageW(threadId_, kStopMessage, 0, 0);
    thread_.join();
  }
  DeviceNotificationListener(const DeviceNotificationListener&) = delete;
  DeviceNotificationListener& operator=(const DeviceNotificationListener&) = delete;

  bool Registered() const { return registered_; }
  bool Listening() const override { return listening_.load(); }

 private:
  void Listen(std::promise<bool>& started) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes this thread's queue
    threadId_ = GetCurrentThreadId();
    NotificationWindow window(bell_);
    started.set_value(window.Registered());
    if (!window.Registered()) return;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == kStopMessage) return;
      DispatchMessageW(&message);
    }
    // The queue failed or was told to quit by someone else: no more messages.
    listening_.store(false);
    bell_.Ring();
  }

  Doorbell& bell_;
  DWORD threadId_ = 0;
  bool registered_ = false;
  std::atomic<bool> listening_{true};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HidAnnouncements> ListenForHidAnnouncements(Doorbell& bell) {
  try {
    auto listener = std::make_unique<DeviceNotificationListener>(bell);
    return listener->Registered() ? std::move(listener) : nullptr;
  } catch (const std::system_error&) {
    return nullptr;  // no thread to listen on: the commands poll
  }
}

}  // namespace vexa
