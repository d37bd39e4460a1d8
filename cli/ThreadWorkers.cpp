#include "cli/ThreadWorkers.h"

namespace vexa::cli {

StdThreadWorker::StdThreadWorker(TaskProc proc, void* param)
    : thread_([this, proc, param] {
        exitCode_ = proc(param);
        ended_ = true;
      }) {}

}  // namespace vexa::cli
