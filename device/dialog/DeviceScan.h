#pragma once
// One of the dialog's fixed rules (device/dialog/): operators and field
// procedures rely on what the dialog counts, shows and programs, so this
// never changes, odd parts included; docs/record-and-rules.md states each
// rule and why. The command line has its own rules (device/RecorderInventory.h)
// and the build keeps it from including this folder.
//
// The scan: the dialog's table of recorders found.

#include <cstddef>
#include <cstdint>

#include "device/HidPlatform.h"
#include "device/Recorder.h"

namespace vexa {

inline constexpr std::size_t kSerialTableEntries = 6;
inline constexpr std::size_t kSerialTableEntryBytes = 44;

// The serial numbers found by the latest scan: NUL-terminated 8-bit texts of
// at most 39 characters; an empty text stands for a recorder without one.
struct DeviceSerialTable {
  char entries[kSerialTableEntries][kSerialTableEntryBytes] = {};
};

// Lists the recorders present in `table` and returns how many there are.
// Writes entries from the first onward and never clears the table.
std::uint32_t ScanRecorders(HidPlatform& hid, DeviceSerialTable& table);

}  // namespace vexa
