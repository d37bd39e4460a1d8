/*
 * Implements the command line's clock on the system's steady and wall clocks, and words a wall
 * time for people to read. Waits are cut into short slices, because a sleeping thread does not
 * notice the interrupt flag by itself.
 */
#include "cli/Clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "cli/PlatformServices.h"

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
      // Never sleeps past the deadline: with 120 ms to go, the slices end at about 50, 100 and 120
      // ms.
      std::this_thread::sleep_until(std::min(until, now + kSlice));
    }
  }
  void SleepUntilRung(Steady::time_point until, const std::atomic<bool>& interrupted, const Doorbell& bell) override {
    constexpr auto kSlice = std::chrono::milliseconds(50);  // how soon an interrupt is seen
    while (!interrupted.load() && !bell.Rung()) {
      const auto now = Steady::now();
      if (now >= until) return;
      // The bell can end this wait early; the slice is there for the interrupt flag, which rings
      // nothing.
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

std::string LocalTimeText(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
  std::tm local{}, today{};
  if (!LocalCalendarTime(std::chrono::system_clock::to_time_t(when), local) ||
      !LocalCalendarTime(std::chrono::system_clock::to_time_t(now), today)) {
    return {};
  }
  // The day of the year alone would match the same day of another year.
  const bool sameDay = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
  // The longer form takes 19 characters and its terminator, so 32 is enough.
  char text[32];
  std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace vexa::cli
