#include "device/RecorderLookup.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace vexa {
namespace {

// Owns one interface set for the length of a lookup.
class InterfaceSetGuard {
 public:
  InterfaceSetGuard(HidPlatform& hid, InterfaceSet set) : hid_(hid), set_(set) {}
  ~InterfaceSetGuard() {
    if (valid()) hid_.DestroyInterfaceSet(set_);
  }
  InterfaceSetGuard(const InterfaceSetGuard&) = delete;
  InterfaceSetGuard& operator=(const InterfaceSetGuard&) = delete;

  bool valid() const { return set_ != kInvalidHandle; }
  InterfaceSet get() const { return set_; }

 private:
  HidPlatform& hid_;
  InterfaceSet set_;
};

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

std::uint8_t LookupRecorderPath(HidPlatform& hid, std::uint32_t memberIndex,
                                DevicePathBuffer& pathOut) {
  if (memberIndex >= kMaxMemberIndex) return kLookupRefused;

  InterfaceClassId hidClass;
  hid.GetHidClass(hidClass);
  InterfaceSetGuard set(hid, hid.GetPresentInterfaces(hidClass));
  if (!set.valid()) return kLookupRefused;

  InterfaceRecord record;
  record.size = kInterfaceRecordSize;
  if (!hid.EnumInterface(set.get(), hidClass, memberIndex, record)) return kLookupRefused;

  // The first call only reports the size it needs; it fails by design.
  std::uint32_t detailSize = 0;
  hid.GetInterfaceDetail(set.get(), record, nullptr, 0, &detailSize);
  if (detailSize < kDetailPathOffset + 1) return kLookupRefused;
  HeapBlock detail(hid, detailSize);
  if (detail.get() == nullptr) return kLookupRefused;
  std::memset(detail.get(), 0, detailSize);
  const std::uint32_t recordSize = kDetailRecordSize;
  std::memcpy(detail.get(), &recordSize, sizeof recordSize);
  if (!hid.GetInterfaceDetail(set.get(), record, detail.get(), detailSize, nullptr)) {
    return kLookupRefused;
  }

  const std::string_view path = PathInDetail(detail.get(), detailSize);
  if (path.find(MatchText().text) == std::string_view::npos) return kLookupRefused;
  // A path that does not fit with its terminator is refused, never truncated.
  if (path.size() + 1 > sizeof pathOut) return kLookupRefused;
  std::memcpy(pathOut, path.data(), path.size());
  pathOut[path.size()] = '\0';
  return kLookupFound;
}

}  // namespace vexa
