#pragma once
// Report descriptors written item by item, so a test reads like the
// descriptor it stands for.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace vexa::testing_hidraw {

using Bytes = std::vector<std::uint8_t>;

// A short item with the fewest data bytes that hold `value` (at least one).
inline Bytes Short(std::uint8_t prefix, std::uint32_t value) {
  if (value <= 0xFF) return {static_cast<std::uint8_t>(prefix | 1), static_cast<std::uint8_t>(value)};
  if (value <= 0xFFFF) {
    return {static_cast<std::uint8_t>(prefix | 2), static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8)};
  }
  return {static_cast<std::uint8_t>(prefix | 3), static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

// Main items.
inline Bytes Input(std::uint32_t flags = 0x02) { return Short(0x80, flags); }
inline Bytes Output(std::uint32_t flags = 0x02) { return Short(0x90, flags); }
inline Bytes Feature(std::uint32_t flags = 0x02) { return Short(0xB0, flags); }
inline Bytes Collection(std::uint32_t kind = 0x01) { return Short(0xA0, kind); }
inline Bytes EndCollection() { return {0xC0}; }
inline constexpr std::uint32_t kConstant = 0x01;  // padding

// Global items.
inline Bytes UsagePage(std::uint32_t page) { return Short(0x04, page); }
inline Bytes LogicalMinimum(std::uint32_t value) { return Short(0x14, value); }
inline Bytes LogicalMaximum(std::uint32_t value) { return Short(0x24, value); }
inline Bytes ReportSize(std::uint32_t bits) { return Short(0x74, bits); }
inline Bytes ReportId(std::uint32_t id) { return Short(0x84, id); }
inline Bytes ReportCount(std::uint32_t count) { return Short(0x94, count); }
inline Bytes Push() { return {0xA4}; }
inline Bytes Pop() { return {0xB4}; }

// Local items.
inline Bytes Usage(std::uint32_t usage) { return Short(0x08, usage); }
inline Bytes UsageMinimum(std::uint32_t usage) { return Short(0x18, usage); }
inline Bytes UsageMaximum(std::uint32_t usage) { return Short(0x28, usage); }
inline Bytes OpenDelimiter() { return Short(0xA8, 1); }
inline Bytes CloseDelimiter() { return Short(0xA8, 0); }

// A long item: prefix 0xFE, data size, tag, data.
inline Bytes LongItem(std::uint8_t tag, const Bytes& data) {
  Bytes item = {0xFE, static_cast<std::uint8_t>(data.size()), tag};
  item.insert(item.end(), data.begin(), data.end());
  return item;
}

inline Bytes Descriptor(std::initializer_list<Bytes> items) {
  Bytes all;
  for (const Bytes& item : items) all.insert(all.end(), item.begin(), item.end());
  return all;
}

// A vendor collection with one input and one output report of whole bytes,
// as the recorder has: `inputBytes` and `outputBytes` data bytes each (0: no
// such report), behind the report id when one is given.
inline Bytes VendorReports(std::uint32_t inputBytes, std::uint32_t outputBytes,
                           std::optional<std::uint8_t> reportId = std::nullopt) {
  Bytes descriptor = Descriptor({UsagePage(0xFF00), Usage(0x01), Collection(0x01)});
  const auto add = [&descriptor](const Bytes& item) { descriptor.insert(descriptor.end(), item.begin(), item.end()); };
  if (reportId) add(ReportId(*reportId));
  add(LogicalMinimum(0));
  add(LogicalMaximum(0xFF));
  add(ReportSize(8));
  if (inputBytes != 0) add(Descriptor({ReportCount(inputBytes), Usage(0x01), Input()}));
  if (outputBytes != 0) add(Descriptor({ReportCount(outputBytes), Usage(0x01), Output()}));
  add(EndCollection());
  return descriptor;
}

// The recorder's own: report id 0x3F and 63 data bytes each way, 64-byte reports.
inline Bytes RecorderDescriptor() { return VendorReports(63, 63, 0x3F); }

}  // namespace vexa::testing_hidraw
