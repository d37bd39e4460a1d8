/*
 * Walks the fields from the front and returns a view into the caller's text, which must outlive
 * the result.
 */
#include "device/linux/UeventFields.h"

namespace vexa::hidraw {

std::optional<std::string_view> UeventValue(std::string_view fields, std::string_view key, char separator) {
  while (!fields.empty()) {
    const auto fieldEnd = fields.find(separator);
    const std::string_view field = fields.substr(0, fieldEnd);
    // The size test keeps the index in range; "KEY=" gives an empty value.
    if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == '=') {
      return field.substr(key.size() + 1);
    }
    if (fieldEnd == std::string_view::npos) break;
    fields.remove_prefix(fieldEnd + 1);
  }
  return std::nullopt;
}

}  // namespace vexa::hidraw
