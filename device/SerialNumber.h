#pragma once
// The recorder's serial number as the scan and the connection both see it.

#include <cstddef>
#include <string>

#include "device/HidPlatform.h"
#include "device/Recorder.h"

namespace vexa {

// The serial number in 8-bit text: at most 39 characters and a terminator.
using SerialText = char[kSerialTextBytes];
inline constexpr std::size_t kSerialUnits = kSerialReadBytes / sizeof(char16_t);

// Turns UTF-16 units, up to their terminator, into 8-bit text: units 0x01 to
// 0xFF become the byte of the same value; a text holding any unit of 0x100 or
// above cannot be written in 8 bits and becomes the empty text.
void ConvertSerialUnits(const char16_t (&units)[kSerialUnits], SerialText& text);

// Reads the serial number of an open recorder interface into text. False when
// the platform cannot give it; text is then left as it was.
bool ReadSerialText(HidPlatform& hid, PlatformHandle device, SerialText& text);

// A USB string descriptor holds at most 126 UTF-16 units.
inline constexpr std::size_t kFullSerialUnits = 126;

// Reads the whole serial number of an open interface as the device reported
// it, up to its terminator or 126 units. False when the platform cannot give
// it; serial is then left as it was.
bool ReadFullSerial(HidPlatform& hid, PlatformHandle device, std::u16string& serial);

}  // namespace vexa
