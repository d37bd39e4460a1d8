/*
 * Builds and parses Windows-style device paths whose instance part is a hidraw node name. Both
 * directions share the same prefix and suffix, so a formatted path reads back to its node while
 * the number has at most nine digits. Parsing strips those fixed ends and hands the last part to
 * the strict name check.
 */
#include "device/HidrawPath.h"

#include <charconv>
#include <cstdio>

namespace vexa {
namespace {

constexpr std::string_view kNodePrefix = "hidraw";
constexpr std::string_view kPathPrefix = "\\\\?\\hid#";
constexpr std::string_view kHidClassSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr std::size_t kMaxNodeDigits = 9;  // keeps the number inside 32 bits

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string HidrawNodeName(unsigned node) { return std::string(kNodePrefix) + std::to_string(node); }

std::string FormatHidrawPath(const HidrawPathParts& parts) {
  char marker[8] = "";
  if (parts.interfaceMarker >= 0) {
    // A USB interface number is one byte; sysfs is not trusted to say so.
    std::snprintf(marker, sizeof marker, "&mi_%02x", static_cast<unsigned>(parts.interfaceMarker) & 0xFFu);
  }
  char ids[40];
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x%s", parts.vendorId, parts.productId, marker);
  return std::string(kPathPrefix) + ids + "#" + HidrawNodeName(parts.node) + std::string(kHidClassSuffix);
}

std::optional<unsigned> HidrawNumberOfName(std::string_view name) {
  if (!StartsWith(name, kNodePrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kNodePrefix.size());
  if (digits.empty() || digits.size() > kMaxNodeDigits ||
      digits.find_first_not_of("0123456789") != std::string_view::npos || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  // Only one to nine digits get here, at most 999999999, so the conversion cannot fail and its
  // result is not examined.
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::optional<unsigned> HidrawNumberInPath(std::string_view path) {
  if (!StartsWith(path, kPathPrefix) || !EndsWith(path, kHidClassSuffix)) return std::nullopt;
  // The prefix ends and the suffix begins with '#', so a 46-character path sharing one '#' passes
  // both tests; without this check, 46 - 8 - 39 below would wrap.
  if (path.size() < kPathPrefix.size() + kHidClassSuffix.size()) return std::nullopt;
  const std::string_view middle =
      path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kHidClassSuffix.size());
  // The last '#' starts the node name: "vid_11b7&pid_2011&mi_01#hidraw3" gives "hidraw3".
  const auto separator = middle.rfind('#');
  if (separator == std::string_view::npos) return std::nullopt;
  return HidrawNumberOfName(middle.substr(separator + 1));
}

}  // namespace vexa
