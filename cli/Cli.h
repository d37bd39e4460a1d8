#pragma once
// vexa-update: the search and update tasks and the workflow controller of the
// dialog program, driven from a terminal or a script.

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>

#include "device/HidPlatform.h"
#include "device/sim/SimHidBus.h"

namespace vexa::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNothingFound = 2;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitInterrupted = 130;

struct CliEnvironment {
  std::ostream& out;
  std::ostream& err;
  // Set from a signal handler or another thread: end the command cleanly.
  const std::atomic<bool>& interrupted;
  // The real devices of this platform.
  std::function<std::unique_ptr<HidPlatform>()> systemDevices;
  // The controller's tick; the dialog's one second unless a test asks for less.
  std::chrono::milliseconds tick{1000};
  // When set, receives what a simulated bus still held at the end.
  sim::SimResources* simulatedLeftOpen = nullptr;
};

// Runs one command line (argv[0] is the program name); returns the exit code.
int RunCli(int argc, const char* const* argv, const CliEnvironment& environment);

}  // namespace vexa::cli
