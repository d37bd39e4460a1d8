#pragma once

#include <cstdint>

namespace vexa {

// The signed decimal number at the start of text: leading white space, an
// optional sign, then digits; 0 when no digit follows. Values beyond 32 bits
// saturate, so the result is the same on every platform.
std::int32_t LeadingDecimal(const char* text);

}  // namespace vexa
