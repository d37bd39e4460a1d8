#pragma once
// Where a command's devices come from: the system's, or a simulated bus
// described by --simulate (the default recorder, a set in text form, or a
// recording replayed with @FILE).

#include <memory>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "device/HidPlatform.h"
#include "device/sim/SimHidBus.h"

namespace vexa::cli {

struct Devices {
  std::unique_ptr<HidPlatform> platform;
  sim::SimHidBus* simulated = nullptr;  // the same object, when simulated
};

// The devices the options ask for; nothing, with problem set in words, when
// a simulated set cannot be read.
std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, std::string& problem);

}  // namespace vexa::cli
