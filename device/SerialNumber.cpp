#include "device/SerialNumber.h"

namespace vexa {

bool ReadFullSerial(HidPlatform& hid, PlatformHandle device, std::u16string& serial) {
  char16_t units[kFullSerialUnits + 1] = {};
  if (!hid.GetSerialNumber(device, units, sizeof units)) return false;
  units[kFullSerialUnits] = 0;  // whatever the device left in the last place
  std::size_t length = 0;
  while (units[length] != 0) ++length;
  serial.assign(units, length);
  return true;
}

}  // namespace vexa
