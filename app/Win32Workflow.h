#pragma once
// The workflow's collaborators on Win32: worker threads, dialog buttons.

#include <windows.h>

#include <memory>

#include "app/WorkflowController.h"
#include "framework/WinThread.h"
#include "framework/Wnd.h"

namespace vexa {

// A thread object whose owner decides when it goes.
class ThreadWorker final : public Worker {
 public:
  explicit ThreadWorker(CWinThread* thread) : m_thread(thread) {}
  bool HasEnded() override { return ::WaitForSingleObject(m_thread->m_hThread, 0) == WAIT_OBJECT_0; }
  unsigned ExitCode() override;
  // The thread may be inside a call that the GUI thread must answer (setting
  // the pane's text), so the wait answers sent messages.
  void Join() override { WaitForThreadAnsweringSentMessages(m_thread->m_hThread); }

 private:
  std::unique_ptr<CWinThread> m_thread;
};

// Starts workers suspended, switches their auto-delete off, then resumes them.
class ThreadLauncher final : public WorkerLauncher {
 public:
  std::unique_ptr<Worker> Begin(TaskProc proc, void* param) override;
};

class WindowButton final : public Button {
 public:
  explicit WindowButton(CButton& button) : m_button(button) {}
  void Enable(bool enabled) override { m_button.EnableWindow(enabled ? TRUE : FALSE); }

 private:
  CButton& m_button;
};

}  // namespace vexa
