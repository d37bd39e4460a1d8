// The simulated bus's time and announcements: interfaces planned to arrive
// (arrive=MS) come in at their time on the bus's clock, and every arrival and
// removal is announced to a listener, as the system announces them.

#include "device/sim/SimHidBus.h"

namespace vexa::sim {

void SimHidBus::SetTimeSource(TimeSource now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
  timeBegan_ = now_ ? now_() : Clock::now();
}

void SimHidBus::SetAnnouncementListener(std::function<void()> announce) {
  std::lock_guard lock(mutex_);
  announce_ = std::move(announce);
}

// Outside the lock: a listener may look at the bus.
void SimHidBus::Announce() {
  std::function<void()> announce;
  {
    std::lock_guard lock(mutex_);
    announce = announce_;
  }
  if (announce) announce();
}

std::optional<std::chrono::steady_clock::time_point> SimHidBus::NextArrival() const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const Device& device : devices_) {
    if (device.plugged || !device.config.arriveAtMs) continue;
    const auto at = timeBegan_ + std::chrono::milliseconds(*device.config.arriveAtMs);
    if (!next || at < *next) next = at;
  }
  return next;
}

void SimHidBus::BringInArrivals() {
  unsigned arrived = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_ ? now_() : Clock::now();
    for (Device& device : devices_) {
      if (device.plugged || !device.config.arriveAtMs) continue;
      if (timeBegan_ + std::chrono::milliseconds(*device.config.arriveAtMs) > now) continue;
      device.plugged = true;
      device.config.arriveAtMs.reset();
      ++arrived;
    }
  }
  for (unsigned i = 0; i < arrived; ++i) Announce();
}

}  // namespace vexa::sim
