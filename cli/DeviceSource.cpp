#include "cli/DeviceSource.h"

#include <utility>

#include "cli/PlatformServices.h"
#include "device/sim/SimulatedSetSource.h"

namespace vexa::cli {

std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, std::string& problem) {
  Devices devices;
  if (!options.simulatedSet) {
    devices.platform = environment.systemDevices();
    if (devices.platform == nullptr) problem = "no HID services on this system";
    return devices.platform ? std::optional<Devices>(std::move(devices)) : std::nullopt;
  }
  sim::SimSetParse parsed = sim::LoadSimulatedSet(*options.simulatedSet, ReadWholeFile);
  if (!parsed.ok) {
    problem = "--simulate: " + parsed.error;
    return std::nullopt;
  }
  auto bus = std::make_unique<sim::SimHidBus>(std::move(parsed.interfaces));
  devices.simulated = bus.get();
  devices.platform = std::move(bus);
  return devices;
}

}  // namespace vexa::cli
