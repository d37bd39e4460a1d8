/*
 * Runs a task on its own thread and keeps its exit code.
 */
#include "cli/ThreadWorkers.h"

#include <system_error>

namespace vexa::cli {

StdThreadWorker::StdThreadWorker(TaskProc proc, void* param)
    : thread_([this, proc, param] {
        // Stored before ended_, so whoever sees HasEnded() true reads the final code.
        exitCode_ = proc(param);
        ended_ = true;
      }) {}

std::unique_ptr<Worker> StdThreadLauncher::Begin(TaskProc proc, void* param) {
  try {
    return std::make_unique<StdThreadWorker>(proc, param);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace vexa::cli
