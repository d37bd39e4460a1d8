#pragma once
// Rung by whoever hears the system announce a HID interface (a listener's
// thread, the simulated bus), answered by the command that waits for its next
// search. Rings that come before the waiter looks are kept as one. A bell
// made with another rings that one too, so that one waiter can sleep on
// several bells and then ask which of them rang.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexa {

class Doorbell {
 public:
  Doorbell() = default;
  explicit Doorbell(Doorbell& alsoRings) : alsoRings_(&alsoRings) {}
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void Ring() {
    {
      std::lock_guard lock(mutex_);
      rung_ = true;
    }
    changed_.notify_all();
    if (alsoRings_ != nullptr) alsoRings_->Ring();
  }
  // Whether it has rung since the last Answer, without answering.
  bool Rung() const {
    std::lock_guard lock(mutex_);
    return rung_;
  }
  // Whether it has rung since the last Answer; it is quiet again afterwards.
  bool Answer() {
    std::lock_guard lock(mutex_);
    const bool rung = rung_;
    rung_ = false;
    return rung;
  }
  // Returns once it has rung or at `until`, whichever is first.
  void WaitUntil(std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [this] { return rung_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool rung_ = false;
  Doorbell* const alsoRings_ = nullptr;
};

}  // namespace vexa
