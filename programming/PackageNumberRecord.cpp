#include "programming/PackageNumberRecord.h"

#include <cstring>

namespace vexa {
namespace {

// Sent as they are; the recorder expects exactly these three words first.
constexpr std::uint16_t kLeadingWords[] = {0x000B, 0x0011, 0x0A89};
constexpr std::size_t kIdentifierBytes = 8;

constexpr std::size_t kTrailingZeroBytes = 2;

static_assert(sizeof kPackageIdentifier - 1 == kIdentifierBytes,
              "the package identifier fills exactly eight bytes of the record");
static_assert(sizeof kLeadingWords + sizeof kVersion + kIdentifierBytes + kTrailingZeroBytes ==
                  kPackageNumberRecordSize,
              "the fields fill the record without gap or overflow");

// Lays out the record front to back: every field lands right after the one
// before it, so no offset is written down twice.
class RecordLayout {
 public:
  explicit RecordLayout(PackageNumberRecord& record) : record_(record) {}

  void Word(std::uint16_t value) {
    record_[offset_++] = static_cast<std::uint8_t>(value & 0xFF);
    record_[offset_++] = static_cast<std::uint8_t>(value >> 8);
  }

  // The identifier's characters only: the zero behind it is the next word's.
  void Identifier(const char* text) {
    std::memcpy(record_.data() + offset_, text, kIdentifierBytes);
    offset_ += kIdentifierBytes;
  }

 private:
  PackageNumberRecord& record_;
  std::size_t offset_ = 0;
};

}  // namespace

PackageNumberRecord MakePackageNumberRecord() {
  PackageNumberRecord record{};
  RecordLayout layout(record);
  for (std::uint16_t word : kLeadingWords) layout.Word(word);
  for (std::uint16_t number : kVersion) layout.Word(number);
  layout.Identifier(kPackageIdentifier);
  layout.Word(0);
  return record;
}

}  // namespace vexa
