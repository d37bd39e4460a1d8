#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/ProgramHidPlatform.h"
#include "device/sim/SimDeviceSet.h"

namespace vexa {

// The demo's devices come from VEXA_SIMULATE; without it, one recorder. A
// set that does not parse is the demo user's mistake, told in a message box.
std::unique_ptr<HidPlatform> CreateProgramHidPlatform() {
  const char* set = std::getenv("VEXA_SIMULATE");
  if (set == nullptr || *set == '\0') return std::make_unique<sim::SimHidBus>(sim::DefaultSimulatedSet());
  sim::SimSetParse parsed = sim::ParseSimulatedSet(set);
  if (!parsed.ok) {
    const std::string problem = "VEXA_SIMULATE: " + parsed.error;
    ::MessageBoxA(nullptr, problem.c_str(), "VEXA Package Update (simulated)", MB_OK | MB_ICONERROR);
    return nullptr;
  }
  return std::make_unique<sim::SimHidBus>(std::move(parsed.interfaces));
}

}  // namespace vexa
