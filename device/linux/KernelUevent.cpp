#include "device/linux/KernelUevent.h"

#include "device/linux/UeventFields.h"

namespace vexa::hidraw {

bool AnnouncesHidrawChange(const UeventDatagram& datagram) {
  // Only the kernel speaks for the kernel; a message cut short is not whole.
  if (datagram.senderPort != 0 || datagram.truncated) return false;
  std::string_view message = datagram.bytes;
  if (message.empty() || message.size() > kMaxUeventMessageBytes) return false;
  // Only what ends with its NUL is read: a field cut off is no field.
  const auto lastNul = message.rfind('\0');
  if (lastNul == std::string_view::npos) return false;
  message = message.substr(0, lastNul + 1);

  // The header "ACTION@DEVPATH": udevd's "libudev" header has no '@'.
  const auto headerEnd = message.find('\0');
  const std::string_view header = message.substr(0, headerEnd);
  const auto at = header.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view fields = message.substr(headerEnd + 1);

  const auto subsystem = UeventValue(fields, "SUBSYSTEM", '\0');
  const auto action = UeventValue(fields, "ACTION", '\0');
  if (!subsystem || !action || *subsystem != "hidraw") return false;
  if (*action != "add" && *action != "remove") return false;
  return header.substr(0, at) == *action;  // the header and the field agree, as the kernel writes them
}

}  // namespace vexa::hidraw
