#pragma once
// Real windows for the log display's tests: windows whose own procedure
// records what reaches it, hooks that record what they see, message pumps,
// and a way to make the few guarded system calls fail.

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "subclassing/PlatformCalls.h"
#include "subclassing/SubclassWnd.h"

namespace vexa::testing_support {

// A message for tests that nothing else sends.
inline constexpr UINT kProbeMessage = WM_APP + 17;

struct Seen {
  std::string who;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Who saw a message, in order, across windows and hooks.
using Trace = std::vector<Seen>;
std::vector<std::string> WhoSaw(const Trace& trace, UINT message);

// A window of a class whose own procedure records into a trace and answers
// chosen messages with chosen results; the rest go to DefWindowProcA.
class TestWindow {
 public:
  TestWindow(Trace& trace, HWND parent = nullptr, int id = 0, DWORD style = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND get() const { return m_window; }
  void Answer(UINT message, LRESULT result) { m_state->answers[message] = result; }
  // Destroys it now; the destructor then does nothing.
  void Destroy();

  struct State {
    Trace* trace;
    std::map<UINT, LRESULT> answers;
  };

 private:
  std::unique_ptr<State> m_state;
  HWND m_window;
};

// A subclassing object that records what it sees and answers chosen messages.
class RecordingHook : public CSubclassWnd {
 public:
  RecordingHook(std::string name, Trace& trace) : m_name(std::move(name)), m_trace(trace) {}
  void Handle(UINT message, LRESULT result) { m_handles[message] = result; }
  // Runs inside WindowProc for this message, before the answer is chosen.
  void OnMessage(UINT message, std::function<void()> action) { m_actions[message] = std::move(action); }
  int finalMessages = 0;
  const MSG* Current() const { return CurrentMessage(); }

 protected:
  BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

 private:
  std::string m_name;
  Trace& m_trace;
  std::map<UINT, LRESULT> m_handles;
  std::map<UINT, std::function<void()>> m_actions;
};

// A plain window procedure installed above whatever the window has; passes
// everything on, except the detach requests it is told to swallow.
class ForeignProcedure {
 public:
  ForeignProcedure(HWND window, Trace& trace, bool swallowDetach = false);
  ~ForeignProcedure();
  ForeignProcedure(const ForeignProcedure&) = delete;
  ForeignProcedure& operator=(const ForeignProcedure&) = delete;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static ForeignProcedure* s_installed;
  HWND m_window;
  Trace& m_trace;
  bool m_swallowDetach;
  WNDPROC m_previous;
};

WNDPROC WindowProcOf(HWND window);
bool IsCommitted(const void* address);
DWORD ProtectionOf(const void* address);

// Handles every message waiting now.
void PumpPending();
// Handles messages for the given time.
void PumpFor(std::chrono::milliseconds duration);
// Handles messages until done() or the timeout; the final done().
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A top-level window with the log's kind of control in it: a read-only
// multi-line edit control with a vertical scroll bar, about six lines high.
// Hidden until Focus shows it.
class EditPane {
 public:
  static constexpr int kEditId = 1000;
  explicit EditPane(Trace& trace);
  ~EditPane();
  EditPane(const EditPane&) = delete;
  EditPane& operator=(const EditPane&) = delete;

  HWND parent() const { return m_parent.get(); }
  HWND edit() const { return m_edit; }
  std::wstring Text() const;
  DWORD TextLength() const;
  std::pair<DWORD, DWORD> Selection() const;
  int FirstVisibleLine() const;
  bool ViewShowsEnd() const;
  // The character the caret stands before; the control must have the focus.
  int CaretIndex() const;
  void Show() const;
  // Shows the window and gives the control the keyboard focus, so that it
  // has a caret.
  bool Focus() const;
  // Puts numbered lines in the control, each ended by CR LF, with the caret
  // and the view at the end.
  void Fill(int lines) const;
  void ScrollUp(int lines) const;
  void DestroyEdit();

 private:
  TestWindow m_parent;
  HWND m_edit;
};

// Sets g_wideTextSystem for its lifetime.
class ScopedWideText {
 public:
  explicit ScopedWideText(bool wide);
  ~ScopedWideText();
  ScopedWideText(const ScopedWideText&) = delete;
  ScopedWideText& operator=(const ScopedWideText&) = delete;

 private:
  bool m_saved;
};

// Replaces guarded system calls for its lifetime; restores the real ones after.
class ScopedPlatformCalls {
 public:
  ScopedPlatformCalls() : m_saved(LogPlatform()) {}
  ~ScopedPlatformCalls() { LogPlatform() = m_saved; }
  ScopedPlatformCalls(const ScopedPlatformCalls&) = delete;
  ScopedPlatformCalls& operator=(const ScopedPlatformCalls&) = delete;
  PlatformCalls& calls() { return LogPlatform(); }

 private:
  PlatformCalls m_saved;
};

}  // namespace vexa::testing_support
