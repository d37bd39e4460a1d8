#pragma once
// One write on a hidraw node, made on a thread of its own and tried again
// after a short pause while the node has no room, until it goes in or the
// request is cancelled. A write already inside the kernel ends when the
// kernel is done with it: a USB recorder that does not take the report holds
// it for the USB timeout (5 s), and no cancel reaches it there.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device/linux/UniqueFd.h"

namespace vexa::hidraw {

struct WriteOutcome {
  bool succeeded = false;
  std::size_t taken = 0;  // the bytes the kernel took, the report id among them
  int error = 0;          // errno when it did not succeed; ECANCELED when cancelled first
};

class WriteRequest {
 public:
  // Writes `bytes` to `fd` on a thread of its own. Null when no thread or
  // wake-up descriptor can be had. `fd` must stay open until the request has
  // finished.
  static std::shared_ptr<WriteRequest> StartPending(int fd, std::vector<std::uint8_t> bytes);

  // Cancels a request still pending and waits for its thread.
  ~WriteRequest();
  WriteRequest(const WriteRequest&) = delete;
  WriteRequest& operator=(const WriteRequest&) = delete;

  bool Done() const;
  // Waits at most `timeout` for the request to finish: its outcome, or
  // nothing while it is still pending.
  std::optional<WriteOutcome> AwaitFor(std::chrono::milliseconds timeout) const;
  // Ends a request still waiting for room with ECANCELED; a finished one
  // keeps its outcome, and one inside the kernel ends when the kernel is done.
  void Cancel();
  // Cancel, then wait until the thread has gone. Safe to call more than once.
  void Stop();

 private:
  WriteRequest() = default;
  void Run(int fd);
  void Finish(WriteOutcome outcome);

  std::vector<std::uint8_t> bytes_;
  UniqueFd wake_;  // eventfd: written by Cancel to end the thread's pause
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<WriteOutcome> outcome_;
  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace vexa::hidraw
