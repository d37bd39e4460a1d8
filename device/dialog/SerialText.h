#pragma once
// One of the dialog's fixed rules (device/dialog/): operators and field
// procedures rely on what the dialog counts, shows and programs, so this
// never changes, odd parts included; docs/record-and-rules.md states each
// rule and why. The command line has its own rules (device/RecorderInventory.h)
// and the build keeps it from including this folder.
//
// The recorder's serial number as the dialog's scan and connect rule see it:
// 8-bit text of at most 39 characters.

#include <cstddef>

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

}  // namespace vexa
