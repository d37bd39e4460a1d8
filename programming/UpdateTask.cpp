/*
 * Connects to the recorder, writes the package-number record, closes, and logs each stage's
 * verdict to the pane. The task context supplies the platform, the log and the serials, and must
 * stay valid until the procedure returns; the connection is its own.
 */
#include "programming/UpdateTask.h"

#include "device/HidConnection.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/UnfinishedWrites.h"

#include <memory>

namespace vexa {

namespace {

void Report(const TaskContext& task, UpdateOutcome outcome) {
  // The pointer is optional; without it the outcome shows only in the log and the exit code.
  if (task.updateOutcome != nullptr) *task.updateOutcome = outcome;
}

}  // namespace

unsigned UpdateThreadProc(void* context) {
  TaskContext& task = *static_cast<TaskContext*>(context);
  // On the heap: a write the platform never gave back keeps it for good.
  auto owned = std::make_unique<HidConnection>();
  HidConnection& connection = *owned;
  PrepareHidConnection(connection);

  task.log.ClearPane();
  task.log.AppendText("\r\nConnecting to VEXA ... ");
  if (ConnectRecorder(task.hid, connection, task.deviceSerials.entries[0]) != TransferStatus::Ok) {
    task.log.AppendText("failed.\r\n");
    Report(task, UpdateOutcome::ConnectFailed);
    return kUpdateExitConnectFailed;
  }
  task.log.AppendText("passed.\r\nProgramming TORVA Version...");

  const PackageNumberRecord record = MakePackageNumberRecord();
  const TransferStatus written = WritePayload(task.hid, connection, record.data(), record.size());
  // Closed before the verdict is logged, and before the check below, which decides whether the
  // connection may be freed on return.
  CloseRecorder(task.hid, connection);
  if (HasUnfinishedWrite(connection)) KeepForProcessLife(std::move(owned));

  if (written == TransferStatus::Ok) {
    task.log.AppendText("passed.\r\n");
    task.log.AppendText("The update operation was successful!\r\nPlease power cycle the device.\r\n");
    Report(task, UpdateOutcome::Programmed);
  } else {
    // The programming line gets its verdict, as the connect line does.
    task.log.AppendText("failed.\r\n");
    Report(task, UpdateOutcome::WriteFailed);
  }
  // Returned after a failed write too: only the reported outcome tells the two apart.
  return kUpdateExitDone;
}

}  // namespace vexa
