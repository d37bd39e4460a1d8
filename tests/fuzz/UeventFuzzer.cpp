// Uevents as the kernel's netlink socket and sysfs `uevent` files give them.
// Only a whole message of the kernel's own counts as an announcement; a
// field's value is read from inside the fields, up to its separator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/linux/KernelUevent.h"
#include "device/linux/UeventFields.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace vexa::hidraw;
using vexa::fuzz::Require;

void CheckAnnouncement(std::string_view bytes) {
  const bool announces = AnnouncesHidrawChange({0, false, bytes});
  Require(AnnouncesHidrawChange({0, false, bytes}) == announces, "the answer depends on the bytes alone");
  Require(!AnnouncesHidrawChange({1234, false, bytes}), "only the kernel announces");
  Require(!AnnouncesHidrawChange({0, true, bytes}), "a message cut short announces nothing");
  if (announces) {
    Require(bytes.starts_with("add@") || bytes.starts_with("remove@"), "an announcement names its action first");
  }
}

void CheckField(std::string_view fields, std::string_view key, char separator) {
  const auto value = UeventValue(fields, key, separator);
  if (!value) return;
  const std::size_t at = static_cast<std::size_t>(value->data() - fields.data());
  Require(value->data() >= fields.data() && at + value->size() <= fields.size(), "a value lies inside the fields");
  Require(at >= key.size() + 1 && fields.substr(at - key.size() - 1, key.size() + 1) == std::string(key) + "=",
          "a value follows its key and '='");
  Require(value->find(separator) == std::string_view::npos, "a value ends at its separator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = vexa::fuzz::AsText(data, size);
  CheckAnnouncement(bytes);
  constexpr std::array<std::string_view, 5> kKeys = {"HID_ID", "HID_UNIQ", "SUBSYSTEM", "ACTION", "DEVNAME"};
  for (const std::string_view key : kKeys) {
    CheckField(bytes, key, '\n');
    CheckField(bytes, key, '\0');
  }
  return 0;
}
