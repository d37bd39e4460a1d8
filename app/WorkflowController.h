#pragma once
// The timer-driven state machine behind the dialog: it starts a search on a
// worker thread, shows its result on the Update button, and once the
// operator has asked for the update, starts the update task after the next
// search that finds a recorder. It never waits on the thread that drives it.

#include <cstdint>
#include <memory>

#include "app/TaskContext.h"

namespace vexa {

enum class WorkflowState : std::int32_t {
  Idle = 0,       // no worker; the next tick starts a search
  Searching = 1,  // a search worker exists, or its update worker is yet to start
  Updating = 2,   // an update worker exists
  Finished = 3,   // the update worker has ended; nothing more starts
};

// A started worker thread.
class Worker {
 public:
  virtual ~Worker() = default;  // releases the thread object; the thread must have ended
  // Polls without waiting.
  virtual bool HasEnded() = 0;
  virtual unsigned ExitCode() = 0;
  // Waits for the thread to end without blocking what it may be waiting for
  // on the caller's thread.
  virtual void Join() = 0;
};

class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  // Starts `proc(param)` on a new thread; null when no thread can be created.
  virtual std::unique_ptr<Worker> Begin(TaskProc proc, void* param) = 0;
};

class Button {
 public:
  virtual ~Button() = default;
  virtual void Enable(bool enabled) = 0;
};

class WorkflowController {
 public:
  WorkflowController(WorkerLauncher& launcher, Button& updateButton, Button& closeButton, void* taskParam,
                     TaskProc searchProc, TaskProc updateProc);
  ~WorkflowController();
  WorkflowController(const WorkflowController&) = delete;
  WorkflowController& operator=(const WorkflowController&) = delete;

  // One step, whatever the timer.
  void OnTimer(std::uintptr_t timerId);
  // The operator pressed "Update Package Number".
  void OnUpdateRequested();
  // Waits for a running worker and releases it; for the end of the dialog.
  // Later ticks do nothing.
  void Shutdown();

  WorkflowState state() const { return m_state; }
  bool updateRequested() const { return m_bUpdateRequested; }
  bool hasWorker() const { return m_pWorkerThread != nullptr; }

 private:
  void StepFromIdle();
  void StepFromSearching();
  void StepFromUpdating();
  // Starts a worker; stays in the current state when none can be made, so
  // that the next tick tries again.
  void StartWorker(TaskProc proc, WorkflowState next);
  unsigned RetireSearchWorker();
  void RetireUpdateWorker();

  WorkerLauncher& m_launcher;
  Button& m_btnUpdate;
  Button& m_btnClose;
  void* m_taskParam;
  TaskProc m_searchProc;
  TaskProc m_updateProc;

  std::unique_ptr<Worker> m_pWorkerThread;
  WorkflowState m_state = WorkflowState::Idle;
  bool m_bUpdateRequested = false;
  // A search found a recorder for the requested update, whose worker could
  // not be started yet.
  bool m_updateStartPending = false;
};

}  // namespace vexa
