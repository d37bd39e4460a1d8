/*
 * Walks the present interfaces by index until enumeration fails, asking each first for its detail
 * size, then for its path.
 */
#include "tests/support/PresentPaths.h"

#include <cstring>

namespace vexa {

std::vector<std::string> PresentPaths(HidPlatform& hid) {
  std::vector<std::string> paths;
  InterfaceClassId hidClass;
  hid.GetHidClass(hidClass);
  const InterfaceSet set = hid.GetPresentInterfaces(hidClass);
  if (set == kInvalidHandle) return paths;
  for (std::uint32_t index = 0;; ++index) {
    InterfaceRecord record;
    record.size = kInterfaceRecordSize;
    if (!hid.EnumInterface(set, hidClass, index, record)) break;
    std::uint32_t size = 0;
    // Only asks for the size, so the result is ignored; if none is set, size stays 0 and the
    // interface is skipped.
    hid.GetInterfaceDetail(set, record, nullptr, 0, &size);
    if (size <= kDetailPathOffset) continue;
    std::vector<unsigned char> detail(size);
    // The size field must lead the buffer before the call that fills it.
    std::memcpy(detail.data(), &kDetailRecordSize, sizeof kDetailRecordSize);
    if (hid.GetInterfaceDetail(set, record, detail.data(), size, nullptr)) {
      paths.emplace_back(reinterpret_cast<const char*>(detail.data() + kDetailPathOffset));
    }
  }
  hid.DestroyInterfaceSet(set);
  return paths;
}

}  // namespace vexa
