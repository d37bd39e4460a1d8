#include "device/dialog/RecorderLookup.h"

#include <cstring>
#include <string>

#include "device/InterfaceEnumeration.h"

namespace vexa {

std::uint8_t LookupRecorderPath(HidPlatform& hid, std::uint32_t memberIndex,
                                DevicePathBuffer& pathOut) {
  if (memberIndex >= kMaxMemberIndex) return kLookupRefused;

  // A fresh enumeration for every index, as the walk over the indices expects.
  InterfaceEnumeration interfaces(hid);
  std::string path;
  if (interfaces.At(memberIndex, path) != InterfaceEnumeration::Member::Path) return kLookupRefused;
  if (!PathNamesRecorder(path)) return kLookupRefused;
  // A path that does not fit with its terminator is refused, never truncated.
  if (path.size() + 1 > sizeof pathOut) return kLookupRefused;
  std::memcpy(pathOut, path.data(), path.size());
  pathOut[path.size()] = '\0';
  return kLookupFound;
}

}  // namespace vexa
