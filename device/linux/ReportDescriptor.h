#pragma once
// Report byte lengths from a HID report descriptor, as Windows states them in
// a collection's capabilities, so that the hidraw provider gives the device
// code the same numbers the HID class driver would.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexa::hidraw {

struct ReportLengths {
  std::uint16_t input = 0;   // 0: the device has no input report
  std::uint16_t output = 0;  // 0: the device has no output report
  bool operator==(const ReportLengths&) const = default;
};

// For each direction, the largest report of that direction in whole bytes,
// plus one byte for the report id, which Windows counts even when the device
// uses no ids. Nothing when the descriptor does not parse: an item runs past
// the end, collections, delimiters or Push/Pop do not balance, a report id is
// out of range, a report does not fit the 16-bit length, or there is no
// collection at all. Never reads outside [descriptor, descriptor + size).
std::optional<ReportLengths> ComputeReportLengths(const std::uint8_t* descriptor, std::size_t size);

}  // namespace vexa::hidraw
