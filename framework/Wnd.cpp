/*
 * Backs the window wrappers with Win32 calls, starting timers through one replaceable function
 * pointer.
 */
#include "framework/Wnd.h"

namespace vexa {

SetTimerCall& FrameworkSetTimer() {
  static SetTimerCall call = [](HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) {
    return ::SetTimer(window, id, periodMs, procedure);
  };
  return call;
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control) {
  // A wrapper that already holds a handle keeps it, so repeating the exchange rebinds nothing.
  if (control.m_hWnd == nullptr) control.Attach(::GetDlgItem(pDX->dialog(), controlId));
}

}  // namespace vexa
