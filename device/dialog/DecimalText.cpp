/*
 * Parses a leading decimal into a 64-bit magnitude, applying the sign and the 32-bit bounds at the
 * end.
 */
#include "device/dialog/DecimalText.h"

#include <limits>

namespace vexa {
namespace {

// The C locale's white space, independent of the process locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t LeadingDecimal(const char* text) {
  while (IsSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;

  // 2147483648, the magnitude of the lowest result; the positive side is one less and is capped
  // after the sign is applied.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max() + std::int64_t{1};
  std::int64_t magnitude = 0;
  for (; IsDigit(*text); ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Clamping at every digit keeps the next multiplication within 64 bits, however long the digit
    // run.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace vexa
