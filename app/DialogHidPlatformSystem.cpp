/*
 * Binds the dialog program to the system's HID services; its closing report writes nothing.
 */
#include "app/DialogHidPlatform.h"
#include "device/HidPlatformFactory.h"

namespace vexa {

std::unique_ptr<HidPlatform> CreateDialogHidPlatform() { return CreateSystemHidPlatform(); }

void ReportDialogHidPlatform(const HidPlatform&) {}

}  // namespace vexa
