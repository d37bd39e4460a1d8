/*
 * Turns the options into the set of devices a command works on. Either the system's factory or a
 * simulated bus supplies them, and with a recording asked for, the result is wrapped in a layer
 * that notes what passes through. The optional functions in Devices refer back to objects that the
 * same Devices owns, so they must not be called after its devices are gone.
 */
#include "cli/DeviceSource.h"

#include <utility>

#include "cli/PlatformServices.h"
#include "device/sim/RecordingDevices.h"
#include "device/sim/SimHidBus.h"
#include "device/sim/SimulatedAnnouncements.h"
#include "device/sim/SimulatedSetSource.h"
#include "programming/SeamDevices.h"

namespace vexa::cli {
namespace {

Devices SimulatedDevices(std::vector<sim::SimInterface> interfaces, CliClock& clock) {
  auto bus = std::make_unique<sim::SimHidBus>(std::move(interfaces));
  // Taken before the bus is handed over: moving a unique_ptr leaves the object where it is, so the
  // functions below can go on using this reference.
  sim::SimHidBus& simulated = *bus;
  // The clock is captured by reference and must outlive the bus.
  simulated.SetTimeSource([&clock] { return clock.Now(); });
  Devices devices;
  devices.devices = std::make_unique<SeamDevices>(std::move(bus));
  devices.announcements = [&simulated](Doorbell& bell) {
    return std::make_unique<sim::SimulatedAnnouncements>(simulated, bell);
  };
  devices.writtenReports = [&simulated](const std::string& path) {
    std::vector<std::string> reports;
    for (const sim::ReceivedWrite& write : simulated.ReceivedWrites()) {
      // A write knows its interface only by index, so the index is turned into a path for the
      // comparison.
      if (simulated.PathOf(write.interfaceIndex) == path) reports.push_back(write.Hex());
    }
    return reports;
  };
  return devices;
}

std::optional<Devices> DevicesAsked(const Options& options, const CliEnvironment& environment, CliClock& clock,
                                    std::string& problem) {
  if (!options.simulatedSet) {
    Devices devices;
    // An empty factory and a factory that returns null end alike, in the problem below.
    devices.devices = environment.systemDevices ? environment.systemDevices() : nullptr;
    if (devices.devices == nullptr) problem = "no HID services on this system";
    return devices.devices ? std::optional<Devices>(std::move(devices)) : std::nullopt;
  }
  sim::SimSetParse parsed = sim::LoadSimulatedSet(*options.simulatedSet, ReadWholeFile);
  if (!parsed.ok) {
    problem = "--simulate: " + parsed.error;
    return std::nullopt;
  }
  return SimulatedDevices(std::move(parsed.interfaces), clock);
}

void RecordAtTheSeam(Devices& devices) {
  auto recording = std::make_unique<sim::RecordingDevices>(std::move(devices.devices));
  // Refers to the heap object, so it stays good when ownership moves into devices.devices on the
  // next line.
  const sim::RecordingDevices& recorded = *recording;
  devices.devices = std::move(recording);
  devices.recording = [&recorded] { return recorded.Document(); };
}

}  // namespace

std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, CliClock& clock,
                                   std::string& problem) {
  std::optional<Devices> devices = DevicesAsked(options, environment, clock, problem);
  // Wrapped last, so real and simulated devices are recorded the same way; only the devices
  // pointer is replaced, and a simulated bus keeps its announcements and written reports.
  if (devices && options.recordFile) RecordAtTheSeam(*devices);
  return devices;
}

}  // namespace vexa::cli
