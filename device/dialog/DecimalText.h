#pragma once
// One of the dialog's fixed rules (device/dialog/): operators and field
// procedures rely on what the dialog counts, shows and programs, so this
// never changes, odd parts included; docs/record-and-rules.md states each
// rule and why. The command line has its own rules (device/RecorderInventory.h)
// and the build keeps it from including this folder.
//
// How the dialog's rules read a number out of text.

#include <cstdint>

namespace vexa {

// The signed decimal number at the start of text: leading white space, an
// optional sign, then digits; 0 when no digit follows. Values beyond 32 bits
// saturate, so the result is the same on every platform.
std::int32_t LeadingDecimal(const char* text);

}  // namespace vexa
