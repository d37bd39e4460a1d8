#pragma once

#include "app/TaskContext.h"

namespace vexa {

inline constexpr unsigned kUpdateExitDone = 0;  // also when the write failed
inline constexpr unsigned kUpdateExitConnectFailed = 1;

// One programming of the recorder listed first by the last search: connect,
// write the package-number record, close, and log each stage. `context` is
// a TaskContext.
unsigned UpdateThreadProc(void* context);

}  // namespace vexa
