#include <cstdlib>

#include "app/ProgramHidPlatform.h"
#include "device/sim/SimDeviceSet.h"

namespace vexa {

// The demo's devices come from VEXA_SIMULATE; without it, one recorder.
std::unique_ptr<HidPlatform> CreateProgramHidPlatform(std::string& problem) {
  const char* set = std::getenv("VEXA_SIMULATE");
  if (set == nullptr || *set == '\0') return std::make_unique<sim::SimHidBus>(sim::DefaultSimulatedSet());
  sim::SimSetParse parsed = sim::ParseSimulatedSet(set);
  if (!parsed.ok) {
    problem = "VEXA_SIMULATE: " + parsed.error;
    return nullptr;
  }
  return std::make_unique<sim::SimHidBus>(std::move(parsed.interfaces));
}

}  // namespace vexa
