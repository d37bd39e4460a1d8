#include "cli/Clock.h"

#include <algorithm>
#include <thread>

namespace vexa::cli {
namespace {

class RealClock final : public CliClock {
 public:
  Steady::time_point Now() override { return Steady::now(); }
  void SleepUntil(Steady::time_point until, const std::atomic<bool>& interrupted) override {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    while (!interrupted.load()) {
      const auto now = Steady::now();
      if (now >= until) return;
      std::this_thread::sleep_until(std::min(until, now + kSlice));
    }
  }
  void SleepUntilRung(Steady::time_point until, const std::atomic<bool>& interrupted, const Doorbell& bell) override {
    constexpr auto kSlice = std::chrono::milliseconds(50);  // how soon an interrupt is seen
    while (!interrupted.load() && !bell.Rung()) {
      const auto now = Steady::now();
      if (now >= until) return;
      bell.WaitUntil(std::min(until, now + kSlice));
    }
  }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
};

}  // namespace

CliClock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace vexa::cli
