#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexa::hidraw {

// A Windows auto-reset event: a wait that sees it signalled also clears it,
// so each signal releases one wait.
class AutoResetEvent {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_one();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

  // True when signalled within timeoutMs (kInfinite: no bound).
  bool Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto signalled = [this] { return signalled_; };
    if (timeoutMs == kInfinite) {
      changed_.wait(lock, signalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
      return false;
    }
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace vexa::hidraw
