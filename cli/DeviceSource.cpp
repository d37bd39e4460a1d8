#include "cli/DeviceSource.h"

#include <utility>
#include <vector>

#include "cli/PlatformServices.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimDeviceSet.h"

namespace vexa::cli {

std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, std::string& problem) {
  Devices devices;
  if (!options.simulatedSet) {
    devices.platform = environment.systemDevices();
    if (devices.platform == nullptr) problem = "no HID services on this system";
    return devices.platform ? std::optional<Devices>(std::move(devices)) : std::nullopt;
  }
  std::vector<sim::SimInterface> interfaces = sim::DefaultSimulatedSet();
  if (!options.simulatedSet->empty() && options.simulatedSet->front() == '@') {
    const std::string file = options.simulatedSet->substr(1);
    std::string document, reason;
    if (!ReadWholeFile(file, sim::kMaxRecordingBytes, document, reason)) {
      problem = "--simulate: cannot read the recording " + file + ": " + reason;
      return std::nullopt;
    }
    sim::SimSetParse parsed = sim::ParseRecording(document, file);
    if (!parsed.ok) {
      problem = "--simulate: " + parsed.error;
      return std::nullopt;
    }
    interfaces = std::move(parsed.interfaces);
  } else if (!options.simulatedSet->empty()) {
    sim::SimSetParse parsed = sim::ParseSimulatedSet(*options.simulatedSet);
    if (!parsed.ok) {
      problem = "--simulate: " + parsed.error;
      return std::nullopt;
    }
    interfaces = std::move(parsed.interfaces);
  }
  auto bus = std::make_unique<sim::SimHidBus>(std::move(interfaces));
  devices.simulated = bus.get();
  devices.platform = std::move(bus);
  return devices;
}

}  // namespace vexa::cli
