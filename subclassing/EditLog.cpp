#include "subclassing/EditLog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "subclassing/PlatformCalls.h"

namespace vexa {

bool g_wideTextSystem = false;

namespace {

// Narrow texts up to this many bytes, terminator included, convert on the stack.
constexpr std::size_t kStackConversionUnits = 1024;

// Converts count bytes, terminator included, into count UTF-16 units; empty
// text when the conversion fails.
void ConvertFromAnsi(const char* text, int count, wchar_t* buffer) {
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, count, buffer, count) == 0) buffer[0] = L'\0';
}

void AppendConvertingLineFeeds(std::wstring& pending, const wchar_t* text, std::size_t length) {
  pending.reserve(pending.size() + 2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == L'\n') pending.push_back(L'\r');
    pending.push_back(text[i]);
  }
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int units = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), units, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

void InsertText(HWND control, const std::wstring& text) {
  if (g_wideTextSystem) {
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  } else {
    const std::string narrow = ToAnsi(text);
    SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(narrow.c_str()));
  }
}

void SetSelection(HWND control, WPARAM start, LPARAM end) { SendMessageA(control, EM_SETSEL, start, end); }

LRESULT FirstVisibleLine(HWND control) { return SendMessageA(control, EM_GETFIRSTVISIBLELINE, 0, 0); }

// An unreadable scroll state counts as showing the end: then the text goes in
// at once rather than wait for a position that cannot be seen.
bool ViewShowsEnd(HWND control) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!LogPlatform().getScrollInfo(control, SB_VERT, &info)) return true;
  const std::int32_t lastFullPosition = info.nMax - static_cast<std::int32_t>(info.nPage) + 1;
  return info.nPos >= lastFullPosition;
}

// Which end of a selection the caret stands at, as the distance of each end
// from the character under the caret. An unreadable caret counts as standing
// at the end, as an ordinary selection has it.
bool CaretAtSelectionStart(HWND control, DWORD start, DWORD end) {
  POINT caret{};
  if (!LogPlatform().getCaretPos(&caret)) return false;
  const LRESULT found = SendMessageA(control, EM_CHARFROMPOS, 0, MAKELPARAM(caret.x, caret.y));
  const int caretIndex = LOWORD(found);
  const int fromStart = std::abs(static_cast<int>(LOWORD(start)) - caretIndex);
  const int fromEnd = std::abs(static_cast<int>(LOWORD(end)) - caretIndex);
  return fromStart < fromEnd;
}

// Nothing is drawn while it lives; afterwards the control repaints what
// changed, which it cannot have marked while drawing was off.
class RedrawSuspension {
 public:
  explicit RedrawSuspension(HWND control) : m_control(control) { SendMessageA(m_control, WM_SETREDRAW, FALSE, 0); }
  ~RedrawSuspension() {
    SendMessageA(m_control, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_control, nullptr, TRUE);
  }
  RedrawSuspension(const RedrawSuspension&) = delete;
  RedrawSuspension& operator=(const RedrawSuspension&) = delete;

 private:
  HWND m_control;
};

}  // namespace

CEditLog::CEditLog() : m_retryTimerId(0), m_retryInterval(RetryIntervalMs), m_flushPosted(false) {}

CEditLog::~CEditLog() {
  if (AttachedWindow() != nullptr) LeaveControl();
}

void CEditLog::AppendText(const char* text) {
  if (text == nullptr) return;
  const std::size_t count = std::strlen(text) + 1;
  std::array<wchar_t, kStackConversionUnits> stackBuffer;
  std::vector<wchar_t> heapBuffer;
  wchar_t* buffer = stackBuffer.data();
  if (count > kStackConversionUnits) {
    heapBuffer.resize(count);
    buffer = heapBuffer.data();
  }
  ConvertFromAnsi(text, static_cast<int>(count), buffer);
  AppendText(buffer, false);
}

void CEditLog::AppendText(const wchar_t* text, bool convertLineFeeds) {
  if (text == nullptr) return;
  CriticalSectionLock lock(m_lock);
  const std::size_t length = std::wcslen(text);
  if (convertLineFeeds) {
    AppendConvertingLineFeeds(m_pending, text, length);
  } else {
    m_pending.append(text, length);
  }
  PostFlushRequestLocked();
}

void CEditLog::AttachEdit(HWND control) {
  if (control == AttachedWindow()) return;  // already there: nothing changes
  if (AttachedWindow() != nullptr) LeaveControl();
  // Before the window becomes visible to appending threads: a request they
  // post from then on is one to keep.
  ResetFlushState();
  if (Subclass(control, TRUE)) SendMessageA(control, EM_LIMITTEXT, 0, 0);
}

void CEditLog::PostFlushRequestLocked() {
  const HWND control = AttachedWindow();
  if (m_flushPosted || control == nullptr) return;
  // A request that could not be posted is not outstanding: the next append
  // tries again, so that no text is stranded.
  m_flushPosted = LogPlatform().postMessage(control, FlushRequestMessage, 0, 0) != FALSE;
}

// A request or a timer left with an earlier control will never be answered
// here; a new control starts without them.
void CEditLog::ResetFlushState() {
  m_retryTimerId = 0;
  CriticalSectionLock lock(m_lock);
  m_flushPosted = false;
}

void CEditLog::LeaveControl() {
  StopRetryTimer(AttachedWindow());
  Unsubclass();
}

void CEditLog::StopRetryTimer(HWND control) {
  if (m_retryTimerId == 0) return;
  KillTimer(control, m_retryTimerId);
  m_retryTimerId = 0;
}

BOOL CEditLog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_DESTROY: result = OnDestroy(); return TRUE;
    case WM_TIMER:
      // Every timer is consumed while the log is attached.
      OnTimer(wParam);
      return TRUE;
    case FlushRequestMessage: OnFlushRequest(); return TRUE;
    default:
      if (message == DetachMessage) return OnDetachMessage(wParam, lParam, result);
      return FALSE;
  }
}

// The control is going: the log leaves it and gives it back its previous
// procedure; this WM_DESTROY is the log's, and goes no further. The running
// retry timer ends with the control.
LRESULT CEditLog::OnDestroy() {
  Unsubclass();
  return 0;
}

void CEditLog::OnTimer(UINT_PTR timerId) {
  if (m_retryTimerId == 0 || timerId != m_retryTimerId) return;
  FlushToControl(true);
  StopRetryTimer(AttachedWindow());
}

void CEditLog::OnFlushRequest() {
  if (FlushToControl(false) || m_retryTimerId != 0) return;
  // SetTimer gives 0 when it fails; the next declined flush tries again.
  m_retryTimerId = SetTimer(AttachedWindow(), RetryTimerId, m_retryInterval, nullptr);
}

bool CEditLog::FlushToControl(bool force) {
  const std::wstring copy = TakePending();
  const HWND control = AttachedWindow();
  Selection selection{0, 0};
  SendMessageA(control, EM_GETSEL, reinterpret_cast<WPARAM>(&selection.start),
               reinterpret_cast<LPARAM>(&selection.end));
  const LRESULT length = SendMessageA(control, WM_GETTEXTLENGTH, 0, 0);
  const bool caretAtEnd = selection.start == static_cast<DWORD>(length) && selection.end == selection.start;

  if (caretAtEnd && ViewShowsEnd(control)) {
    // The control keeps the caret in view, so the view follows the new text.
    SetSelection(control, length, length);
    InsertText(control, copy);
  } else if (!force) {
    return false;
  } else {
    InsertKeepingUsersView(control, copy, selection, length);
  }
  RemoveInserted(copy.size());
  return true;
}

std::wstring CEditLog::TakePending() {
  CriticalSectionLock lock(m_lock);
  m_flushPosted = false;
  return m_pending;
}

void CEditLog::RemoveInserted(std::size_t taken) {
  CriticalSectionLock lock(m_lock);
  m_pending.erase(0, std::min(m_pending.size(), taken));
}

void CEditLog::InsertKeepingUsersView(HWND control, const std::wstring& text, Selection selection, LRESULT length) {
  RedrawSuspension suspended(control);
  const LRESULT firstVisible = FirstVisibleLine(control);
  if (selection.start != selection.end && CaretAtSelectionStart(control, selection.start, selection.end)) {
    std::swap(selection.start, selection.end);  // restoring puts the caret back at the start
  }
  SetSelection(control, length, length);
  InsertText(control, text);
  SetSelection(control, selection.start, selection.end);
  SendMessageA(control, EM_LINESCROLL, 0, firstVisible - FirstVisibleLine(control));
}

}  // namespace vexa
