#include "app/Win32Workflow.h"

namespace vexa {

unsigned ThreadWorker::ExitCode() {
  DWORD code = 0;
  ::GetExitCodeThread(m_thread->m_hThread, &code);
  return code;
}

std::unique_ptr<Worker> ThreadLauncher::Begin(TaskProc proc, void* param) {
  CWinThread* thread = AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return nullptr;
  thread->m_bAutoDelete = FALSE;
  auto worker = std::make_unique<ThreadWorker>(thread);
  if (thread->ResumeThread() == static_cast<DWORD>(-1)) {
    // A thread that never runs would never end: take it down before it starts.
    ::TerminateThread(thread->m_hThread, 0);
    return nullptr;
  }
  return worker;
}

}  // namespace vexa
