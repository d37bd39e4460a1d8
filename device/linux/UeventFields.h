#pragma once
// The KEY=VALUE fields of a uevent, read one way wherever they come from:
// the lines of a sysfs `uevent` file ('\n' between them) and the fields of
// the kernel's uevent netlink messages ('\0' between them).

#include <optional>
#include <string_view>

namespace vexa::hidraw {

// The value of the first field KEY=VALUE; nothing when no field has the key.
// Fields are separated by `separator`; the last one needs none after it.
std::optional<std::string_view> UeventValue(std::string_view fields, std::string_view key, char separator = '\n');

}  // namespace vexa::hidraw
