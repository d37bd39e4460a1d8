#include "device/dialog/SerialText.h"

namespace vexa {

void ConvertSerialUnits(const char16_t (&units)[kSerialUnits], SerialText& text) {
  static_assert(kSerialUnits <= kSerialTextBytes, "the text must hold every unit and a terminator");
  // The last unit is the terminator's place, whatever it holds.
  std::size_t length = 0;
  for (; length + 1 < kSerialUnits && units[length] != 0; ++length) {
    if (units[length] > 0xFF) {
      text[0] = '\0';
      return;
    }
    text[length] = static_cast<char>(static_cast<unsigned char>(units[length]));
  }
  text[length] = '\0';
}

bool ReadSerialText(HidPlatform& hid, PlatformHandle device, SerialText& text) {
  char16_t units[kSerialUnits] = {};
  if (!hid.GetSerialNumber(device, units, sizeof units)) return false;
  // A device may fill the whole buffer and leave out the terminator; the
  // text then ends one unit early rather than running past the buffer.
  units[kSerialUnits - 1] = 0;
  ConvertSerialUnits(units, text);
  return true;
}

}  // namespace vexa
