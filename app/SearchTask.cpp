#include "app/SearchTask.h"

#include <string>

#include "framework/StringFormat.h"

namespace vexa {

unsigned SearchThreadProc(void* context) {
  TaskContext& task = *static_cast<TaskContext*>(context);
  task.log.ClearPane();
  task.log.AppendText("Searching for VEXA ... ");
  const unsigned found = ScanRecorders(task.hid, task.deviceSerials);
  if (found == 0) {
    task.log.AppendText("not found.\r\n");
    return 0;
  }
  task.log.AppendText(FormatString("found %s.\r\n", task.deviceSerials.entries[0]).c_str());
  return found;
}

}  // namespace vexa
