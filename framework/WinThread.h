#pragma once
// A worker thread object: created suspended, so that its owner can switch off
// auto-delete before the thread runs, then resumed.

#include <windows.h>

namespace vexa {

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
 public:
  CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
  // Closes the thread handle; the thread itself is not stopped.
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;  // the object deletes itself when its procedure returns

 private:
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
  static DWORD WINAPI ThreadEntry(LPVOID self);

  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;
};

// Starts proc(param) on a new thread; null when the thread cannot be created.
// With CREATE_SUSPENDED the thread waits for ResumeThread.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

// Waits for a thread to end while answering messages that other threads send
// to this one, so that a thread blocked in such a send can finish.
void WaitForThreadAnsweringSentMessages(HANDLE thread);

}  // namespace vexa
