#pragma once
// vexa-update: programs VEXA recorders from a terminal or a script, with its
// own inventory of the recorders present (device/RecorderInventory.h).

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/Clock.h"
#include "cli/TerminalSize.h"
#include "device/HidAnnouncements.h"
#include "device/HidDevices.h"

namespace vexa::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNothingFound = 2;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitCannotCreate = 73;  // the log or the recording cannot be opened; report: a log cannot be read
inline constexpr int kExitOutputFailed = 74;  // the result could not be written
inline constexpr int kExitInterrupted = 130;

struct CliEnvironment {
  std::ostream& out;
  std::ostream& err;
  // Set from a signal handler or another thread: end the command soon.
  const std::atomic<bool>& interrupted;
  // The real devices of this platform.
  std::function<std::unique_ptr<HidDevices>()> systemDevices;
  // Null: the system's clocks.
  CliClock* clock = nullptr;
  // Empty: this computer's name.
  std::string hostName;
  // A listener to the system's announcements of HID interfaces (for the real
  // devices: the simulated bus announces its own). Empty, or null from it:
  // none, and the commands poll.
  std::function<std::unique_ptr<HidAnnouncements>(Doorbell&)> systemAnnouncements;
  // The terminal standard output writes to, when it is one that takes the
  // terminals' control sequences (cli/Console.h); empty, or none from it:
  // output is lines.
  std::function<std::optional<TerminalSize>()> outputTerminal{};
};

// Runs one command line (argv[0] is the program name); returns the exit code.
int RunCli(int argc, const char* const* argv, const CliEnvironment& environment);

}  // namespace vexa::cli
