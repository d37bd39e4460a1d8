#include "framework/WinThread.h"

#include <memory>

namespace vexa {

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) ::CloseHandle(m_hThread);
}

DWORD WINAPI CWinThread::ThreadEntry(LPVOID self) {
  auto* thread = static_cast<CWinThread*>(self);
  const UINT exitCode = thread->m_pfnThreadProc(thread->m_pThreadParams);
  if (thread->m_bAutoDelete) delete thread;
  return exitCode;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security) {
  auto thread = std::make_unique<CWinThread>(proc, param);
  // Always created suspended: the priority is set before the thread runs.
  thread->m_hThread = ::CreateThread(security, stackSize, &CWinThread::ThreadEntry, thread.get(), CREATE_SUSPENDED,
                                     &thread->m_nThreadID);
  if (thread->m_hThread == nullptr) return nullptr;
  ::SetThreadPriority(thread->m_hThread, priority);
  if ((createFlags & CREATE_SUSPENDED) == 0) thread->ResumeThread();
  return thread.release();
}

void WaitForThreadAnsweringSentMessages(HANDLE thread) {
  for (;;) {
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woken == WAIT_OBJECT_0) return;
    if (woken != WAIT_OBJECT_0 + 1) {
      // The combined wait is not to be had: the thread must still end before
      // its owner lets go of what it uses.
      ::WaitForSingleObject(thread, INFINITE);
      return;
    }
    MSG message;
    // Peeking delivers the messages sent to this thread; posted ones stay queued.
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace vexa
