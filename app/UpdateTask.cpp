#include "app/UpdateTask.h"

#include "device/dialog/RecorderConnect.h"
#include "programming/ProgrammingRun.h"

namespace vexa {

unsigned UpdateThreadProc(void* context) {
  TaskContext& task = *static_cast<TaskContext*>(context);
  task.log.ClearPane();
  // The dialog programs the recorder listed first by the last search, found
  // again by its connect rule.
  const char* serial = task.deviceSerials.entries[0];
  const ConnectStep connect = [&](HidConnection& connection) { return ConnectRecorder(task.hid, connection, serial); };
  const OperatorSink pane{[&](const char* text) { task.log.AppendText(text); }, nullptr};
  const ProgrammingResult result = RunProgramming(task.hid, connect, pane);
  if (task.updateOutcome != nullptr) *task.updateOutcome = result.outcome;
  return result.outcome == UpdateOutcome::ConnectFailed ? kUpdateExitConnectFailed : kUpdateExitDone;
}

}  // namespace vexa
