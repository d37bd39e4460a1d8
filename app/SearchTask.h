#pragma once

#include "app/TaskContext.h"

namespace vexa {

// One search: clears the pane, logs "Searching for VEXA ... " and whether a
// recorder was found, fills the serial table. Returns the number of
// recorders found; `context` is a TaskContext.
unsigned SearchThreadProc(void* context);

}  // namespace vexa
