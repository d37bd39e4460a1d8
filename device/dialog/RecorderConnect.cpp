#include "device/dialog/RecorderConnect.h"

#include <cstring>

#include "device/DeviceOpen.h"
#include "device/Recorder.h"
#include "device/ScopedHandle.h"
#include "device/dialog/DecimalText.h"
#include "device/dialog/RecorderLookup.h"
#include "device/dialog/SerialText.h"

namespace vexa {
namespace {

// A requested serial text of one character names no serial number but the
// first recorder without one, unless it is a digit from 1 to 9; a recorder
// whose serial number is that very character is found as well.
bool Matches(const SerialText& own, const SerialText& requested) {
  if (std::strcmp(own, requested) == 0) return true;
  const bool oneCharacter = requested[0] != '\0' && requested[1] == '\0';
  return oneCharacter && own[0] == '\0' && LeadingDecimal(requested) == 0;
}

void CopyRequested(const char* serialText, SerialText& requested) {
  std::size_t length = 0;
  while (length + 1 < sizeof requested && serialText[length] != '\0') ++length;
  std::memcpy(requested, serialText, length);
  requested[length] = '\0';
}

struct Search {
  PlatformHandle device = kInvalidHandle;  // the matching interface, opened exclusively if it could be
  bool metHeldInterface = false;
};

// Walks the present interfaces for the first recorder whose serial text
// matches; every other interface opened on the way is closed again. One held
// without sharing elsewhere is passed by: it may not be the one asked for.
Search FindRecorder(HidPlatform& hid, const SerialText& requested) {
  Search search;
  for (std::uint32_t index = 0; index < kMaxMemberIndex; ++index) {
    DevicePathBuffer path = {};
    if (LookupRecorderPath(hid, index, path) != LookupResult::Found) continue;
    std::uint32_t lastError = 0;
    ScopedHandle device(hid, OpenRecorderPath(hid, path, lastError, OpenMode::ExclusiveFirst));
    if (!device.valid()) {
      search.metHeldInterface = search.metHeldInterface || lastError == kErrorSharingViolation;
      continue;
    }
    SerialText own = {};
    if (!ReadSerialText(hid, device.get(), own)) continue;
    if (Matches(own, requested)) {
      search.device = device.release();
      return search;
    }
  }
  return search;
}

}  // namespace

TransferStatus ConnectRecorder(HidPlatform& hid, HidConnection& connection, const char* serialText) {
  SerialText requested;
  CopyRequested(serialText, requested);
  if (connection.isOpen != 0) return TransferStatus::InUse;

  const Search search = FindRecorder(hid, requested);
  if (search.device == kInvalidHandle) {
    return search.metHeldInterface ? TransferStatus::InUse : TransferStatus::NotFound;
  }
  return ConnectOpenedInterface(hid, connection, search.device);
}

}  // namespace vexa
