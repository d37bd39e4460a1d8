#pragma once

#include <windows.h>

#include <string>

#include "subclassing/CriticalSection.h"
#include "subclassing/SubclassWnd.h"

namespace vexa {

// True when the platform takes UTF-16 text in window messages; set once by
// InitializeLogDisplay, before any log exists.
extern bool g_wideTextSystem;

// Posted to the attached control when text is waiting.
inline constexpr UINT FlushRequestMessage = WM_USER + 500;
// The timer that retries a flush the user's position declined.
inline constexpr UINT_PTR RetryTimerId = 4711;
inline constexpr UINT RetryIntervalMs = 500;

// A text log that any thread can append to, shown in a read-only multi-line
// edit control with a vertical scroll bar. Appending threads only buffer
// under the lock and post one request; the control's thread moves the text
// in. At the end of the text the new text goes in at once and the view
// follows; elsewhere it waits for the retry timer and goes in without moving
// the user's selection or top line.
class CEditLog : public CSubclassWnd {
 public:
  CEditLog();
  ~CEditLog() override;

  // Narrow text is taken from the ANSI code page as it is: callers write
  // their own "\r\n" line ends.
  void AppendText(const char* text);
  // With convertLineFeeds, every LF gets a CR put before it.
  virtual void AppendText(const wchar_t* text, bool convertLineFeeds);
  // Leaves the current control, if another, and attaches to this one.
  virtual void AttachEdit(HWND control);

 protected:
  BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  struct Selection {
    DWORD start;
    DWORD end;
  };

  void PostFlushRequestLocked();
  void ResetFlushState();
  void LeaveControl();
  void StopRetryTimer(HWND control);
  LRESULT OnDestroy();
  void OnTimer(UINT_PTR timerId);
  void OnFlushRequest();

  bool FlushToControl(bool force);
  std::wstring TakePending();
  void RemoveInserted(std::size_t taken);
  void InsertKeepingUsersView(HWND control, const std::wstring& text, Selection selection, LRESULT length);

  UINT_PTR m_retryTimerId;
  UINT m_retryInterval;
  CriticalSection m_lock;
  bool m_flushPosted;
  std::wstring m_pending;
};

}  // namespace vexa
