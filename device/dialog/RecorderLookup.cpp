#include "device/dialog/RecorderLookup.h"

#include <cstring>
#include <string>

#include "device/InterfaceEnumeration.h"

namespace vexa {

LookupResult LookupRecorderPath(HidPlatform& hid, std::uint32_t memberIndex, DevicePathBuffer& pathOut) {
  if (memberIndex >= kMaxMemberIndex) return LookupResult::Refused;

  // A fresh enumeration for every index, as the walk over the indices expects.
  InterfaceEnumeration interfaces(hid);
  std::string path;
  if (interfaces.At(memberIndex, path) != InterfaceEnumeration::Member::Path) return LookupResult::Refused;
  if (!PathNamesRecorder(path)) return LookupResult::Refused;
  // A path that does not fit with its terminator is refused, never truncated.
  if (path.size() + 1 > sizeof pathOut) return LookupResult::Refused;
  std::memcpy(pathOut, path.data(), path.size());
  pathOut[path.size()] = '\0';
  return LookupResult::Found;
}

}  // namespace vexa
