#pragma once
// The command line on a bench of its own: the simulated bus as the system's
// devices, a virtual clock, an interrupt the test raises, and, when asked,
// the system's announcements of what arrives and leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/sim/SimulatedAnnouncements.h"
#include "device/sim/SimHidBus.h"
#include "programming/SeamDevices.h"
#include "tests/support/InstrumentedHidPlatform.h"

namespace vexa::cli {

using sim::CallRecord;
using sim::SimHidBus;
using sim::SimInterface;

// Virtual time: a sleep returns at once with the clock moved on, running
// whatever the test planned for the moments it passes. Work on threads of
// its own (program --each's attempts) holds the clock: while any runs, a
// sleep waits in real time for it to end, or for the bell, and the clock
// stays where it is, so that the work takes no virtual time and a test sees
// the same order of events on every run.
class FakeClock final : public CliClock {
 public:
  struct Sleep {
    Steady::duration from;    // since the start
    Steady::duration until;   // since the start
    std::size_t callsBefore;  // seam calls made before it
  };

  Steady::time_point Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepUntil(Steady::time_point until, const std::atomic<bool>& interrupted) override {
    NoteSleep(until);
    while (!interrupted.load() && Now() < until) {
      if (!AwaitNoWork(nullptr)) Step(until);
    }
  }
  // The same, ending too once an action the test planned, or an attempt, has
  // rung the bell.
  void SleepUntilRung(Steady::time_point until, const std::atomic<bool>& interrupted, const Doorbell& bell) override {
    NoteSleep(until);
    while (!interrupted.load() && !bell.Rung() && Now() < until) {
      if (!AwaitNoWork(&bell)) Step(until);
    }
  }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797328800250)) + (Now() - kStart);
  }
  void WorkBegan() override {
    std::lock_guard lock(mutex_);
    ++working_;
  }
  void WorkEnded() override {
    {
      std::lock_guard lock(mutex_);
      --working_;
    }
    workChanged_.notify_all();
  }
  // `action` runs once the clock reaches `at` after the start.
  void At(Steady::duration at, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    planned_.emplace(at, std::move(action));
  }
  Steady::duration Elapsed() { return Now() - kStart; }

  const testing::Observations* seen = nullptr;  // the seam calls the command made
  std::vector<Sleep> sleeps;                    // by the thread that sleeps

 private:
  void NoteSleep(Steady::time_point until) {
    sleeps.push_back({Now() - kStart, until - kStart, seen != nullptr ? seen->CallCount() : 0});
  }
  // While work runs: waits a little in real time and says so (true), so that
  // the caller looks again; false when none runs.
  bool AwaitNoWork(const Doorbell* bell) {
    std::unique_lock lock(mutex_);
    if (working_ == 0) return false;
    lock.unlock();
    if (bell != nullptr) {
      bell->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
    } else {
      lock.lock();
      workChanged_.wait_for(lock, std::chrono::milliseconds(2), [this] { return working_ == 0; });
    }
    return true;
  }
  // On to the next planned action, or to `until`, running what is due. The
  // actions run without the lock: they may reach the bus, which reads the clock.
  void Step(Steady::time_point until) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      auto next = until;
      for (const auto& [at, action] : planned_) next = std::min(next, kStart + at > now_ ? kStart + at : next);
      now_ = next;
      for (auto it = planned_.begin(); it != planned_.end() && kStart + it->first <= now_;) {
        due.push_back(std::move(it->second));
        it = planned_.erase(it);
      }
    }
    for (auto& action : due) action();
  }
  static inline const Steady::time_point kStart{};
  std::mutex mutex_;
  std::condition_variable workChanged_;
  int working_ = 0;
  Steady::time_point now_ = kStart;
  std::multimap<Steady::duration, std::function<void()>> planned_;
};

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A bench: the devices the command sees as the system's, a virtual clock and
// an interrupt the test can raise. With announced set, the system announces
// what arrives on the bus and leaves it, as a listener would hear it.
class CliHarness {
 public:
  explicit CliHarness(std::vector<SimInterface> interfaces = {}) : bus(std::move(interfaces)) {
    clock.seen = seen.get();
    bus.SetTimeSource([this] { return clock.Now(); });  // arrivals on the virtual clock
  }

  CommandRun Run(std::vector<std::string> arguments, std::ostream* outOverride = nullptr) {
    arguments.insert(arguments.begin(), "vexa-update");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    CliEnvironment environment{outOverride != nullptr ? *outOverride : out,
                               err,
                               interrupted,
                               [this] {
                                 auto platform = std::make_unique<testing::InstrumentedHidPlatform>(bus, seen);
                                 platform->beforeOpen = beforeOpen;
                                 platform->beforeWrite = beforeWrite;
                                 platform->afterWrite = afterWrite;
                                 return std::unique_ptr<HidDevices>(std::make_unique<SeamDevices>(std::move(platform)));
                               },
                               nullptr,
                               {},
                               {}};
    environment.clock = &clock;
    environment.hostName = "bench-7";
    if (listener) {
      environment.systemAnnouncements = listener;
    } else if (announced) {
      environment.systemAnnouncements = [this](Doorbell& bell) {
        ++listenersStarted;
        return std::make_unique<sim::SimulatedAnnouncements>(bus, bell);
      };
    }
    CommandRun run;
    run.exitCode = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  SimHidBus bus;
  // What the commands run here asked of the bus, in order, over every run.
  std::shared_ptr<testing::Observations> seen = std::make_shared<testing::Observations>();
  std::vector<CallRecord> CallLog() const { return seen->CallLog(); }
  FakeClock clock;
  bool announced = false;
  // Set: the system's listener instead of the simulated bus's announcements.
  std::function<std::unique_ptr<HidAnnouncements>(Doorbell&)> listener;
  unsigned listenersStarted = 0;
  std::atomic<bool> interrupted{false};
  std::function<void(const char*)> beforeOpen;
  std::function<void()> beforeWrite;
  std::function<void()> afterWrite;
};

}  // namespace vexa::cli
