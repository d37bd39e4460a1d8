/*
 * Steps the search and update workflow forward on timer ticks, holding at most one worker at a
 * time. A tick polls the current worker and returns if it still runs; once it has ended, its
 * thread object is released before another is started. Searches repeat until one finds a recorder
 * while an update request is set.
 */
#include "app/WorkflowController.h"

namespace vexa {

WorkflowController::WorkflowController(WorkerLauncher& launcher, Button& updateButton, Button& closeButton,
                                       void* taskParam, TaskProc searchProc, TaskProc updateProc)
    : m_launcher(launcher),
      m_btnUpdate(updateButton),
      m_btnClose(closeButton),
      m_taskParam(taskParam),
      m_searchProc(searchProc),
      m_updateProc(updateProc) {}

WorkflowController::~WorkflowController() { Shutdown(); }

void WorkflowController::OnTimer(std::uintptr_t /*timerId: every tick steps*/) {
  switch (m_state) {
    case WorkflowState::Idle: StepFromIdle(); break;
    case WorkflowState::Searching: StepFromSearching(); break;
    case WorkflowState::Updating: StepFromUpdating(); break;
    case WorkflowState::Finished: break;
  }
}

void WorkflowController::OnUpdateRequested() {
  m_btnClose.Enable(false);
  m_btnUpdate.Enable(false);
  // Only recorded here: StepFromSearching acts on it when a search has ended with a recorder
  // found.
  m_bUpdateRequested = true;
}

void WorkflowController::Shutdown() {
  // The dialog's destructor and this class's own both come here; the second call finds no worker
  // to join.
  if (m_pWorkerThread != nullptr) {
    m_pWorkerThread->Join();
    m_pWorkerThread.reset();
  }
  m_updateStartPending = false;
  m_state = WorkflowState::Finished;  // nothing starts after the end
}

void WorkflowController::StepFromIdle() { StartWorker(m_searchProc, WorkflowState::Searching); }

void WorkflowController::StepFromSearching() {
  // While a start is pending the search worker has already been released, so there is none to
  // poll.
  if (!m_updateStartPending) {
    if (!m_pWorkerThread->HasEnded()) return;
    const unsigned found = RetireSearchWorker();
    if (found == 0 || !m_bUpdateRequested) {
      // Without a request, a count of 1 enables the button and a count of 0 disables it; either
      // way the next tick searches again.
      m_btnUpdate.Enable(found != 0);
      m_state = WorkflowState::Idle;
      return;
    }
  }
  // Stays set while the update worker cannot be started, so that the next
  // tick tries again.
  m_updateStartPending = true;
  StartWorker(m_updateProc, WorkflowState::Updating);
  if (m_state == WorkflowState::Updating) m_updateStartPending = false;
}

void WorkflowController::StepFromUpdating() {
  if (!m_pWorkerThread->HasEnded()) return;
  RetireUpdateWorker();
  m_btnClose.Enable(true);
  m_state = WorkflowState::Finished;
}

void WorkflowController::StartWorker(TaskProc proc, WorkflowState next) {
  m_pWorkerThread = m_launcher.Begin(proc, m_taskParam);
  if (m_pWorkerThread != nullptr) m_state = next;
}

unsigned WorkflowController::RetireSearchWorker() {
  const unsigned exitCode = m_pWorkerThread->ExitCode();  // before the thread object goes
  m_pWorkerThread.reset();
  return exitCode;
}

void WorkflowController::RetireUpdateWorker() { m_pWorkerThread.reset(); }

}  // namespace vexa
