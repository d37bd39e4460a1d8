#include "tests/support/WineHidPaths.h"

#include <chrono>
#include <cstring>
#include <thread>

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
    hid.GetInterfaceDetail(set, record, nullptr, 0, &size);
    std::vector<unsigned char> detail(size);
    std::memcpy(detail.data(), &kDetailRecordSize, sizeof kDetailRecordSize);
    if (size > kDetailPathOffset && hid.GetInterfaceDetail(set, record, detail.data(), size, nullptr)) {
      paths.emplace_back(reinterpret_cast<const char*>(detail.data() + kDetailPathOffset));
    }
  }
  hid.DestroyInterfaceSet(set);
  return paths;
}

std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> paths = PresentPaths(hid);
  while (paths.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    paths = PresentPaths(hid);
  }
  return paths;
}

}  // namespace vexa
