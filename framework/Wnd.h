#pragma once
// Thin wrappers over windows and controls, in the shape the dialog code uses.

#include <windows.h>

namespace vexa {

using SetTimerCall = UINT_PTR (*)(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure);
// The call through which CWnd::SetTimer starts a timer: the system's, unless
// a test has put an observer in its place.
SetTimerCall& FrameworkSetTimer();

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  void Attach(HWND window) { m_hWnd = window; }

  BOOL EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
  void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  HICON SetIcon(HICON icon, BOOL big);
  UINT_PTR SetTimer(UINT_PTR id, UINT periodMs) { return FrameworkSetTimer()(m_hWnd, id, periodMs, nullptr); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
  }

  HWND m_hWnd = nullptr;
};

class CButton : public CWnd {};
class CEdit : public CWnd {};

// Painting between BeginPaint and EndPaint, for one WM_PAINT.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window) : m_window(window->m_hWnd), m_hDC(::BeginPaint(m_window, &m_ps)) {}
  ~CPaintDC() { ::EndPaint(m_window, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  void DrawIcon(int x, int y, HICON icon) { ::DrawIcon(m_hDC, x, y, icon); }

 private:
  HWND m_window;
  PAINTSTRUCT m_ps{};
  HDC m_hDC;
};

// Binds dialog controls to their wrappers when the dialog starts.
class CDataExchange {
 public:
  explicit CDataExchange(HWND dialog) : m_dialog(dialog) {}
  HWND dialog() const { return m_dialog; }

 private:
  HWND m_dialog;
};

void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);

}  // namespace vexa
