#pragma once
// One enumeration of the present HID interfaces, walked by member index:
// what the lookup does for a single index, and what the command line's
// devices over the seam (programming/SeamDevices.h) do for every index of
// one enumeration.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/HidPlatform.h"

namespace vexa {

// Whether a device path carries the recorder's ids ("vid_11b7&pid_2011").
bool PathNamesRecorder(std::string_view path);

class InterfaceEnumeration {
 public:
  // Takes the set of present HID interfaces; released by the destructor.
  explicit InterfaceEnumeration(HidPlatform& hid);
  ~InterfaceEnumeration();
  InterfaceEnumeration(const InterfaceEnumeration&) = delete;
  InterfaceEnumeration& operator=(const InterfaceEnumeration&) = delete;

  // False when the platform gave no set.
  bool valid() const { return set_ != kInvalidHandle; }

  enum class Member {
    Path,        // path holds the interface's device path
    Unreadable,  // an interface is there, but its path could not be had
    End,         // no interface at this index
  };
  // The interface at memberIndex. path is bounded by what the platform's
  // detail record holds; it is never read past that record.
  Member At(std::uint32_t memberIndex, std::string& path);
  // Where the interface at memberIndex is plugged in, as the platform names
  // the port (HidPlatform::GetInterfacePort); empty when it names none or
  // when its text would be longer than maxBytes. Not otherwise checked.
  std::string PortAt(std::uint32_t memberIndex, std::size_t maxBytes);

 private:
  HidPlatform& hid_;
  InterfaceClassId class_;
  InterfaceSet set_;
};

}  // namespace vexa
