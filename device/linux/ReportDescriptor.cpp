#include "device/linux/ReportDescriptor.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace vexa::hidraw {
namespace {

// Item types and tags of the HID report descriptor (HID 1.11, 6.2.2).
enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

constexpr std::uint8_t kLongItemPrefix = 0xFE;

constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kMainCollection = 0xA;
constexpr std::uint8_t kMainEndCollection = 0xC;

constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;

constexpr std::uint8_t kLocalDelimiter = 0xA;

// The capabilities hold 16-bit byte lengths, the report id byte included.
constexpr std::uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;
// Report ids are one byte and 0 is reserved for "no id".
constexpr std::uint32_t kMaxReportId = 0xFF;
// Real descriptors push a level or two; the bound keeps hostile input from
// growing the stack without end.
constexpr std::size_t kMaxPushDepth = 64;

struct Item {
  ItemType type = ItemType::Main;
  std::uint8_t tag = 0;
  std::uint32_t data = 0;  // short items only; unsigned, little-endian
  bool isLong = false;
};

// Walks the items one by one and refuses any that runs past the end.
class ItemReader {
 public:
  ItemReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool AtEnd() const { return offset_ == size_; }

  // False when the item at the cursor is cut off by the end of the descriptor.
  bool Next(Item& item) {
    const std::uint8_t prefix = bytes_[offset_];
    if (prefix == kLongItemPrefix) return SkipLongItem(item);
    static constexpr std::size_t kDataBytes[] = {0, 1, 2, 4};
    const std::size_t dataBytes = kDataBytes[prefix & 0x3];
    if (Remaining() < 1 + dataBytes) return false;
    item = Item{};
    item.type = static_cast<ItemType>((prefix >> 2) & 0x3);
    item.tag = static_cast<std::uint8_t>(prefix >> 4);
    for (std::size_t i = 0; i < dataBytes; ++i) {
      item.data |= static_cast<std::uint32_t>(bytes_[offset_ + 1 + i]) << (8 * i);
    }
    offset_ += 1 + dataBytes;
    return true;
  }

 private:
  std::size_t Remaining() const { return size_ - offset_; }

  // A long item carries its data size and tag in the two bytes after the
  // prefix. No long item tag is defined, so its data is passed over.
  bool SkipLongItem(Item& item) {
    if (Remaining() < 3) return false;
    const std::size_t dataBytes = bytes_[offset_ + 1];
    if (Remaining() < 3 + dataBytes) return false;
    item = Item{};
    item.isLong = true;
    offset_ += 3 + dataBytes;
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// The global items that decide where a main item's bits go.
struct GlobalState {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;  // 0 until the descriptor names one
};

enum class Direction { Input, Output };

class DescriptorParser {
 public:
  bool Apply(const Item& item) {
    if (item.isLong) return true;
    switch (item.type) {
      case ItemType::Main: return ApplyMain(item);
      case ItemType::Global: return ApplyGlobal(item);
      case ItemType::Local: return ApplyLocal(item);
      case ItemType::Reserved: return true;  // reserved for future use: passed over
    }
    return true;
  }

  // Whatever was opened must have been closed, and there must be a collection
  // for the reports to belong to.
  bool Balanced() const { return sawCollection_ && openCollections_ == 0 && !delimiterOpen_ && pushed_.empty(); }

  ReportLengths Lengths() const { return {LongestReport(Direction::Input), LongestReport(Direction::Output)}; }

 private:
  bool ApplyMain(const Item& item) {
    switch (item.tag) {
      case kMainInput: return AddBits(Direction::Input);
      case kMainOutput: return AddBits(Direction::Output);
      case kMainCollection:
        sawCollection_ = true;
        ++openCollections_;
        return true;
      case kMainEndCollection:
        if (openCollections_ == 0) return false;
        --openCollections_;
        return true;
      default: return true;  // Feature items and reserved tags add nothing to these lengths
    }
  }

  bool ApplyGlobal(const Item& item) {
    switch (item.tag) {
      case kGlobalReportSize: globals_.reportSize = item.data; return true;
      case kGlobalReportCount: globals_.reportCount = item.data; return true;
      case kGlobalReportId:
        if (item.data == 0 || item.data > kMaxReportId) return false;
        globals_.reportId = item.data;
        return true;
      case kGlobalPush:
        if (pushed_.size() == kMaxPushDepth) return false;
        pushed_.push_back(globals_);
        return true;
      case kGlobalPop:
        if (pushed_.empty()) return false;
        globals_ = pushed_.back();
        pushed_.pop_back();
        return true;
      default: return true;  // usage page, logical and physical ranges, units
    }
  }

  // Local items describe usages only; delimiter sets must still pair up.
  bool ApplyLocal(const Item& item) {
    if (item.tag != kLocalDelimiter) return true;
    const bool opens = item.data == 1;
    if (opens == delimiterOpen_) return false;
    delimiterOpen_ = opens;
    return true;
  }

  // Constant (padding) items take room in the report as data items do.
  bool AddBits(Direction direction) {
    const std::uint64_t bits = std::uint64_t{globals_.reportSize} * globals_.reportCount;
    std::uint64_t& total = reportBits_[{direction, globals_.reportId}];
    if (bits > kMaxReportBits - total) return false;
    total += bits;
    return true;
  }

  std::uint16_t LongestReport(Direction direction) const {
    std::uint64_t longest = 0;
    bool any = false;
    for (const auto& [key, bits] : reportBits_) {
      if (key.first != direction) continue;
      any = true;
      longest = std::max(longest, (bits + 7) / 8);
    }
    return any ? static_cast<std::uint16_t>(longest + 1) : 0;
  }

  GlobalState globals_;
  std::vector<GlobalState> pushed_;
  std::size_t openCollections_ = 0;
  bool sawCollection_ = false;
  bool delimiterOpen_ = false;
  std::map<std::pair<Direction, std::uint32_t>, std::uint64_t> reportBits_;
};

}  // namespace

std::optional<ReportLengths> ComputeReportLengths(const std::uint8_t* descriptor, std::size_t size) {
  if (descriptor == nullptr) return std::nullopt;
  ItemReader reader(descriptor, size);
  DescriptorParser parser;
  while (!reader.AtEnd()) {
    Item item;
    if (!reader.Next(item) || !parser.Apply(item)) return std::nullopt;
  }
  if (!parser.Balanced()) return std::nullopt;
  return parser.Lengths();
}

}  // namespace vexa::hidraw
