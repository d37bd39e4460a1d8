#pragma once

#include <memory>

#include "device/HidPlatform.h"

namespace vexa {

// The devices the dialog program works on: the system's HID services in
// the shipped program, the simulated bus in the demo. Null when they cannot be
// had; the demo has then said why.
std::unique_ptr<HidPlatform> CreateDialogHidPlatform();

// Called once the dialog has ended, and every worker with it. The demo
// writes what its bus saw (the reports written, what is still held) to the
// file that VEXA_SIMULATE_REPORT names, for tests that drive it from outside;
// the shipped program does nothing.
void ReportDialogHidPlatform(const HidPlatform& hid);

}  // namespace vexa
