#pragma once
// Where a command's devices come from: the system's, or a simulated bus
// described by --simulate (the default recorder, a set in text form, or a
// recording replayed with @FILE). This is the one place that knows which:
// every other part of the command line sees the device API alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Clock.h"
#include "cli/Options.h"
#include "device/HidAnnouncements.h"
#include "device/HidDevices.h"

namespace vexa::cli {

struct Devices {
  std::unique_ptr<HidDevices> devices;
  // The devices' own announcements of what arrives and leaves (the simulated
  // bus's); empty: the system's are listened to.
  std::function<std::unique_ptr<HidAnnouncements>(Doorbell& bell)> announcements;
  // Every report written through the interface at `path` so far, oldest
  // first, in hex, where the devices keep them (the simulated bus); empty:
  // they keep none.
  std::function<std::vector<std::string>(const std::string& path)> writtenReports;
  // With --record: the recording of what the command saw (its last search,
  // the writes it made), once the command has ended.
  std::function<std::string()> recording;
};

// The devices the options ask for, recorded at the seam with --record;
// nothing, with problem set in words, when a simulated set cannot be read.
// Simulated interfaces planned to arrive do so on `clock`, counted from now.
std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, CliClock& clock,
                                   std::string& problem);

}  // namespace vexa::cli
