#pragma once
// One overlapped write on a hidraw node, made on a thread of its own and
// tried again after a short pause while the node has no room, until it goes
// in or the request is cancelled. A write already inside the kernel ends when
// the kernel is done with it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device/linux/AutoResetEvent.h"
#include "device/linux/UniqueFd.h"

namespace vexa::hidraw {

struct WriteOutcome {
  bool succeeded = false;
  std::uint32_t transferred = 0;  // counted as the seam counts (CountedReportBytes)
  std::uint32_t error = 0;        // the platform's code when it did not succeed
};

class WriteRequest {
 public:
  // Writes `bytes` to `fd` on a thread of its own, then signals `event`
  // (may be null). Null when no thread or wake-up descriptor can be had.
  static std::shared_ptr<WriteRequest> StartPending(int fd, std::vector<std::uint8_t> bytes,
                                                    std::shared_ptr<AutoResetEvent> event);

  // Cancels a request still pending and waits for its thread.
  ~WriteRequest();
  WriteRequest(const WriteRequest&) = delete;
  WriteRequest& operator=(const WriteRequest&) = delete;

  // The thread that asked for the write: CancelIo drops only its own requests.
  std::thread::id issuer() const { return issuer_; }
  bool Done() const;
  // The outcome when finished; nothing while pending.
  std::optional<WriteOutcome> Outcome() const;
  // Blocks until the request has finished.
  WriteOutcome Await() const;
  // Ends a pending request with the aborted error; a finished one keeps its outcome.
  void Cancel();
  // Cancel, then wait until the thread has gone. Safe to call more than once.
  void Stop();

 private:
  WriteRequest() = default;
  void Run(int fd);
  void Finish(WriteOutcome outcome);
  std::uint32_t Counted(std::uint32_t taken) const;

  std::thread::id issuer_ = std::this_thread::get_id();
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<AutoResetEvent> event_;
  UniqueFd wake_;  // eventfd: written by Cancel to end the thread's pause
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<WriteOutcome> outcome_;
  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace vexa::hidraw
