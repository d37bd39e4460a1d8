// The dialog's workers on real threads: created suspended with auto-delete
// off, polled, read after they end, and joined from the GUI thread while the
// worker waits for that very thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/Win32Workflow.h"

namespace vexa {
namespace {

struct Gate {
  HANDLE open = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Gate() { ::CloseHandle(open); }
};

struct PaneJob {
  HWND pane = nullptr;
  Gate gate;
};

// Waits at the gate, then sets the pane's text: a call the pane's own thread
// must carry out.
unsigned SetPaneText(void* param) {
  auto* job = static_cast<PaneJob*>(param);
  ::WaitForSingleObject(job->gate.open, INFINITE);
  ::SetWindowTextA(job->pane, "set by the worker");
  return 7;
}

class ScopedWindow {
 public:
  ScopedWindow()
      : m_window(::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr)) {}
  ~ScopedWindow() { ::DestroyWindow(m_window); }
  HWND get() const { return m_window; }

 private:
  HWND m_window;
};

std::string TextOf(HWND window) {
  char text[64] = "";
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

TEST(ThreadWorker, JoinAnswersTheWorkersCallIntoThisThread) {
  ScopedWindow pane;
  ASSERT_NE(pane.get(), nullptr);
  PaneJob job;
  job.pane = pane.get();
  ThreadLauncher launcher;
  std::unique_ptr<Worker> worker = launcher.Begin(&SetPaneText, &job);
  ASSERT_NE(worker, nullptr);
  EXPECT_FALSE(worker->HasEnded()) << "held at the gate";

  ::SetEvent(job.gate.open);
  worker->Join();  // a plain wait here would never return

  EXPECT_TRUE(worker->HasEnded());
  EXPECT_EQ(worker->ExitCode(), 7u) << "readable after the end: the thread object stays until released";
  EXPECT_EQ(TextOf(pane.get()), "set by the worker");
}

unsigned ReturnQuickly(void*) { return 42; }

TEST(ThreadWorker, QuickProcedureStillLeavesItsExitCode) {
  ThreadLauncher launcher;
  std::unique_ptr<Worker> worker = launcher.Begin(&ReturnQuickly, nullptr);
  ASSERT_NE(worker, nullptr);
  worker->Join();
  EXPECT_TRUE(worker->HasEnded()) << "a joined worker has ended, with no grace period";
  EXPECT_EQ(worker->ExitCode(), 42u);
}

std::atomic<int> g_runs{0};
unsigned CountRun(void*) { return ++g_runs; }

TEST(ThreadWorker, ThreadWaitsSuspendedUntilResumed) {
  g_runs = 0;
  CWinThread* thread = AfxBeginThread(&CountRun, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  thread->m_bAutoDelete = FALSE;
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(g_runs.load(), 0);
  thread->ResumeThread();
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(g_runs.load(), 1);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 1u);
  delete thread;
}

}  // namespace
}  // namespace vexa
