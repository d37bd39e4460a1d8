#include "device/dialog/DeviceScan.h"

#include <cstring>

#include "device/dialog/DecimalText.h"
#include "device/DeviceOpen.h"
#include "device/dialog/RecorderLookup.h"
#include "device/ScopedHandle.h"
#include "device/dialog/SerialText.h"

namespace vexa {
namespace {

static_assert(kSerialTextBytes <= kSerialTableEntryBytes, "an entry holds any serial text");

// Recorders with a serial number are told apart by it; those without one are
// counted by their interfaces, divided by the interfaces each one presents.
class RecorderTally {
 public:
  explicit RecorderTally(DeviceSerialTable& table) : table_(table) {}

  // One recorder interface whose serial number was read as `text`.
  void Add(const SerialText& text, const char* path) {
    std::memcpy(current_, text, sizeof current_);
    const bool listed = IsListed();
    if (current_[0] == '\0' && listed) {
      NoteInterfaceNumber(path);
      ++serialLessInterfaces_;
    } else if (!listed && serialLessInterfaces_ == 1) {
      Store(path);
    }
    // Otherwise the interface belongs to a recorder already listed, or
    // serial-less recorders have been met and no new text is taken.
  }

  std::uint32_t Finish() {
    if (serialLessInterfaces_ == 1) return stored_;
    if (serialLessInterfaces_ == 2 && stored_ == 2) return 2;
    const std::uint32_t interfacesPerRecorder = static_cast<std::uint32_t>(highestInterface_) + 1;
    const std::uint32_t recorders = serialLessInterfaces_ / interfacesPerRecorder;
    for (std::uint32_t entry = stored_; entry < recorders && entry < kSerialTableEntries; ++entry) {
      CopyCurrentInto(entry);
    }
    return recorders;
  }

 private:
  bool IsListed() const {
    for (std::uint32_t entry = 0; entry < stored_; ++entry) {
      if (std::strcmp(table_.entries[entry], current_) == 0) return true;
    }
    return false;
  }

  void Store(const char* path) {
    if (stored_ == kSerialTableEntries) return;
    CopyCurrentInto(stored_++);
    // The first serial-less interface may be any of its recorder's, so its
    // number counts towards the interfaces per recorder as well.
    if (current_[0] == '\0') NoteInterfaceNumber(path);
  }

  void CopyCurrentInto(std::uint32_t entry) { std::memcpy(table_.entries[entry], current_, sizeof current_); }

  // Paths of recorders with several interfaces carry "&mi_NN" right after the
  // ids; the number is read from the place of its last digit.
  void NoteInterfaceNumber(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length <= kInterfaceMarkerIndex || path[kInterfaceMarkerIndex] != 'm') return;
    const std::int32_t number = length > kInterfaceNumberIndex ? LeadingDecimal(path + kInterfaceNumberIndex) : 0;
    if (number > highestInterface_) highestInterface_ = number;
  }

  DeviceSerialTable& table_;
  std::uint32_t stored_ = 0;
  std::uint32_t serialLessInterfaces_ = 1;
  std::int32_t highestInterface_ = 0;
  SerialText current_ = {};
};

}  // namespace

std::uint32_t ScanRecorders(HidPlatform& hid, DeviceSerialTable& table) {
  RecorderTally tally(table);
  for (std::uint32_t index = 0; index < kMaxMemberIndex; ++index) {
    DevicePathBuffer path = {};
    if (LookupRecorderPath(hid, index, path) != LookupResult::Found) continue;
    // A recorder held without sharing elsewhere is not counted.
    std::uint32_t lastError = 0;
    ScopedHandle device(hid, OpenRecorderPath(hid, path, lastError, OpenMode::Shared));
    if (!device.valid()) continue;
    SerialText serial = {};
    if (!ReadSerialText(hid, device.get(), serial)) continue;
    tally.Add(serial, path);
  }
  return tally.Finish();
}

}  // namespace vexa
