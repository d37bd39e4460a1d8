// The dialog on a real window under Wine: the timer that drives the workflow
// is the one the dialog asks for, seen in the call that starts it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/HalvexUserFirmwareUpdateDlg.h"
#include "device/sim/SimHidBus.h"
#include "framework/Wnd.h"
#include "subclassing/LogDisplay.h"
#include "res/resource.h"

namespace vexa {
namespace {

struct TimerCall {
  HWND window;
  UINT_PTR id;
  UINT periodMs;
  TIMERPROC procedure;
  std::string windowClass;
  bool windowHasLogPane;
};

std::vector<TimerCall> g_timerCalls;

std::string ClassOf(HWND window) {
  char name[64] = "";
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// Records the call, starts the timer as asked, and ends the dialog at its
// first chance, so that its modal loop returns without a tick.
UINT_PTR RecordingSetTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) {
  g_timerCalls.push_back(
      {window, id, periodMs, procedure, ClassOf(window), ::GetDlgItem(window, IDC_EDIT_LOG) != nullptr});
  ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return ::SetTimer(window, id, periodMs, procedure);
}

class ScopedTimerObserver {
 public:
  ScopedTimerObserver() : m_saved(FrameworkSetTimer()) { FrameworkSetTimer() = &RecordingSetTimer; }
  ~ScopedTimerObserver() { FrameworkSetTimer() = m_saved; }
  ScopedTimerObserver(const ScopedTimerObserver&) = delete;
  ScopedTimerObserver& operator=(const ScopedTimerObserver&) = delete;

 private:
  SetTimerCall m_saved;
};

TEST(DialogTimer, InitialisingTheDialogStartsTimerOneOnItsWindowEverySecond) {
  ASSERT_TRUE(InitializeLogDisplay());
  g_timerCalls.clear();
  sim::SimHidBus noDevices;
  {
    ScopedTimerObserver observer;
    CHalvexUserFirmwareUpdateDlg dialog(noDevices);
    ASSERT_EQ(dialog.DoModal(), IDCANCEL);
  }

  ASSERT_EQ(g_timerCalls.size(), 1u);
  const TimerCall& call = g_timerCalls.front();
  EXPECT_EQ(call.windowClass, "#32770") << "the dialog's own window";
  EXPECT_TRUE(call.windowHasLogPane);
  EXPECT_EQ(call.id, 1u);
  EXPECT_EQ(call.periodMs, 1000u);
  EXPECT_EQ(call.procedure, nullptr) << "each tick arrives as WM_TIMER";
}

}  // namespace
}  // namespace vexa
