#include "device/InterfaceEnumeration.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "device/Recorder.h"

namespace vexa {
namespace {

// Owns one block from the platform heap.
class HeapBlock {
 public:
  HeapBlock(HidPlatform& hid, std::size_t size) : hid_(hid), block_(hid.AllocateMemory(size)) {}
  ~HeapBlock() {
    if (block_ != nullptr) hid_.FreeMemory(block_);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  unsigned char* get() const { return static_cast<unsigned char*>(block_); }

 private:
  HidPlatform& hid_;
  void* block_;
};

// "vid_11b7&pid_2011": the ids as the platform writes them in device paths.
struct MatchText {
  char text[32];
  MatchText() { std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", RecorderVendorId, RecorderProductId); }
};

// The device path inside a fetched detail record, bounded by the record's size.
std::string_view PathInDetail(const unsigned char* detail, std::uint32_t detailSize) {
  if (detailSize <= kDetailPathOffset) return {};
  const char* path = reinterpret_cast<const char*>(detail + kDetailPathOffset);
  const std::size_t room = detailSize - kDetailPathOffset;
  const void* terminator = std::memchr(path, '\0', room);
  if (terminator == nullptr) return {};  // never read past the record
  return std::string_view(path, static_cast<const char*>(terminator) - path);
}

}  // namespace

bool PathNamesRecorder(std::string_view path) { return path.find(MatchText().text) != std::string_view::npos; }

InterfaceEnumeration::InterfaceEnumeration(HidPlatform& hid) : hid_(hid) {
  hid_.GetHidClass(class_);
  set_ = hid_.GetPresentInterfaces(class_);
}

InterfaceEnumeration::~InterfaceEnumeration() {
  if (valid()) hid_.DestroyInterfaceSet(set_);
}

InterfaceEnumeration::Member InterfaceEnumeration::At(std::uint32_t memberIndex, std::string& path) {
  if (!valid()) return Member::End;
  InterfaceRecord record;
  record.size = kInterfaceRecordSize;
  if (!hid_.EnumInterface(set_, class_, memberIndex, record)) return Member::End;

  // The first call only reports the size it needs; it fails by design.
  std::uint32_t detailSize = 0;
  hid_.GetInterfaceDetail(set_, record, nullptr, 0, &detailSize);
  if (detailSize < kDetailPathOffset + 1) return Member::Unreadable;
  HeapBlock detail(hid_, detailSize);
  if (detail.get() == nullptr) return Member::Unreadable;
  std::memset(detail.get(), 0, detailSize);
  const std::uint32_t recordSize = kDetailRecordSize;
  std::memcpy(detail.get(), &recordSize, sizeof recordSize);
  if (!hid_.GetInterfaceDetail(set_, record, detail.get(), detailSize, nullptr)) return Member::Unreadable;

  path.assign(PathInDetail(detail.get(), detailSize));
  return Member::Path;
}

std::string InterfaceEnumeration::PortAt(std::uint32_t memberIndex, std::size_t maxBytes) {
  if (!valid()) return {};
  InterfaceRecord record;
  record.size = kInterfaceRecordSize;
  if (!hid_.EnumInterface(set_, class_, memberIndex, record)) return {};
  // As with the detail, the first call only reports the size it needs.
  std::uint32_t needed = 0;
  hid_.GetInterfacePort(set_, record, nullptr, 0, &needed);
  if (needed < 2 || needed - 1 > maxBytes) return {};
  std::vector<char> port(needed, '\0');
  if (!hid_.GetInterfacePort(set_, record, port.data(), needed, nullptr)) return {};
  const void* terminator = std::memchr(port.data(), '\0', port.size());
  if (terminator == nullptr) return {};  // never read past the buffer
  return std::string(port.data(), static_cast<std::size_t>(static_cast<const char*>(terminator) - port.data()));
}

}  // namespace vexa
