/*
 * Supplies the command line's HID backend on Linux, the hidraw one.
 */
#include "cli/PlatformServices.h"
#include "device/linux/HidrawDevices.h"

namespace vexa::cli {

std::unique_ptr<HidDevices> SystemHidDevices() { return std::make_unique<HidrawDevices>(); }

}  // namespace vexa::cli
