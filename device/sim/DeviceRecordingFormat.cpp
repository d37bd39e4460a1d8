/*
 * Renders document text and places for refusal messages and tests JSON values by type and range,
 * without throwing on a value of the wrong type.
 */
#include "device/sim/DeviceRecordingFormat.h"

#include <cstdio>

namespace vexa::sim::recording {

std::string SafeText(std::string_view text, std::size_t shown) {
  std::string safe;
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      safe.push_back(static_cast<char>(c));
    } else {
      // Four characters and the ending NUL fit: a line feed becomes \x0a. The limit counts bytes
      // read, so escaped text can grow to four times `shown`, plus the dots.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      safe += escaped;
    }
  }
  if (text.size() > shown) safe += "...";
  return safe;
}

std::string Place(const std::string& parent, std::string_view field) {
  return parent.empty() ? SafeText(field) : parent + "." + SafeText(field);
}

std::string Element(const std::string& parent, std::size_t index) { return parent + "[" + std::to_string(index) + "]"; }

std::optional<std::uint64_t> Unsigned(const Json& value, std::uint64_t low, std::uint64_t high) {
  // The parser keeps negative and fractional numbers under other types, so -1 and 3.0 are refused
  // here, before any range test.
  if (!value.is_number_unsigned()) return std::nullopt;
  const std::uint64_t number = value.get<std::uint64_t>();
  if (number < low || number > high) return std::nullopt;
  return number;
}

bool IsText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace vexa::sim::recording
