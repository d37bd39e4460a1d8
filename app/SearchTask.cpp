/*
 * Fills the shared serial table from one scan on a worker thread; the count it returns becomes the
 * exit code that decides whether an update may start.
 */
#include "app/SearchTask.h"

#include <string>

#include "programming/OperatorLines.h"

namespace vexa {

unsigned SearchThreadProc(void* context) {
  TaskContext& task = *static_cast<TaskContext*>(context);
  task.log.ClearPane();
  task.log.AppendText(kSearchingLine);
  const unsigned found = ScanRecorders(task.hid, task.deviceSerials);
  if (found == 0) {
    task.log.AppendText(kNotFoundVerdict);
    return 0;
  }
  task.log.AppendText(FoundVerdict(task.deviceSerials.entries[0]).c_str());
  return found;
}

}  // namespace vexa
