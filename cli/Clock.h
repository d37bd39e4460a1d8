#pragma once
// Time as the command line sees it: when to search next, how long to wait,
// when an attempt happened. Tests give it a clock of their own, so that the
// flow is checked without waiting.

#include <atomic>
#include <chrono>

namespace vexa::cli {

class CliClock {
 public:
  using Steady = std::chrono::steady_clock;
  virtual ~CliClock() = default;
  virtual Steady::time_point Now() = 0;
  // Returns at `until`, or soon after `interrupted` is set, whichever is first.
  virtual void SleepUntil(Steady::time_point until, const std::atomic<bool>& interrupted) = 0;
  // The wall clock, for the times written to the log.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
};

// The system's clocks; an interrupt ends a sleep within a tenth of a second.
CliClock& SystemClock();

}  // namespace vexa::cli
