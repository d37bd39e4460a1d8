#pragma once
// Workers for the command line: plain threads, joined by their owner.

#include <atomic>
#include <memory>
#include <thread>

#include "app/WorkflowController.h"

namespace vexa::cli {

class StdThreadWorker final : public Worker {
 public:
  StdThreadWorker(TaskProc proc, void* param);
  ~StdThreadWorker() override { Join(); }
  bool HasEnded() override { return ended_.load(); }
  unsigned ExitCode() override { return exitCode_.load(); }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> ended_{false};
  std::atomic<unsigned> exitCode_{0};
  std::thread thread_;  // last: starts once the flags exist
};

class StdThreadLauncher final : public WorkerLauncher {
 public:
  // Null when the system has no thread to give; the controller tries again.
  std::unique_ptr<Worker> Begin(TaskProc proc, void* param) override;
};

}  // namespace vexa::cli
