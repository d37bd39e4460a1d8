/*
 * Gives the program the system's HID services; the report function does nothing.
 */
#include "app/ProgramHidPlatform.h"
#include "device/HidPlatformFactory.h"

namespace vexa {

std::unique_ptr<HidPlatform> CreateProgramHidPlatform() { return CreateSystemHidPlatform(); }

void ReportProgramHidPlatform(const HidPlatform&) {}

}  // namespace vexa
