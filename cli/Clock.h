#pragma once
// Time as the command line sees it: when to search next, how long to wait,
// when an attempt happened. Tests give it a clock of their own, so that the
// flow is checked without waiting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "device/Doorbell.h"

namespace vexa::cli {

class CliClock {
 public:
  using Steady = std::chrono::steady_clock;
  virtual ~CliClock() = default;
  virtual Steady::time_point Now() = 0;
  // Returns at `until`, or soon after `interrupted` is set, whichever is first.
  virtual void SleepUntil(Steady::time_point until, const std::atomic<bool>& interrupted) = 0;
  // Returns at `until`, soon after `interrupted` is set, or once `bell` has
  // rung (it is not answered here), whichever is first. A clock that knows
  // no better looks at the bell every few milliseconds.
  virtual void SleepUntilRung(Steady::time_point until, const std::atomic<bool>& interrupted, const Doorbell& bell) {
    constexpr auto kLook = std::chrono::milliseconds(5);
    while (!interrupted.load() && !bell.Rung() && Now() < until) {
      SleepUntil(std::min(until, Now() + kLook), interrupted);
    }
  }
  // The wall clock, for the times written to the log.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  // Work that runs on threads of its own (program --each's attempts) tells
  // the clock when it begins and ends. A clock that runs on virtual time
  // moves on only while none runs, so that the work takes no time of its
  // own; the system's clock takes no notice.
  virtual void WorkBegan() {}
  virtual void WorkEnded() {}
};

// The system's clocks; an interrupt ends a sleep within a tenth of a second.
CliClock& SystemClock();

// The time of day in this computer's time zone, "10:32:05", with the date
// before it ("2026-12-14 10:32:05") when it is not today's; empty when the
// system cannot say.
std::string LocalTimeText(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now);

}  // namespace vexa::cli
