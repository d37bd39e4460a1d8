#pragma once
// The kernel's uevent netlink messages (NETLINK_KOBJECT_UEVENT, group 1), read
// for what the command line waits for: a hidraw node that arrived or left.
// A message is outside input: bounded, never trusted, never a reason to throw.
//
// The kernel's form: "ACTION@DEVPATH\0" then fields "KEY=VALUE\0" (ACTION,
// DEVPATH, SUBSYSTEM, DEVNAME, SEQNUM, ...). udevd's rebroadcasts begin with
// "libudev\0" and a binary header instead; they are not the kernel's and are
// refused here (the listener also takes only messages sent by the kernel).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexa::hidraw {

// The largest message read; the kernel's own are at most 2 KiB of fields.
inline constexpr std::size_t kMaxUeventMessageBytes = 8192;

// One datagram as the socket gave it.
struct UeventDatagram {
  std::uint32_t senderPort = 0;  // from the sender's sockaddr_nl: 0 is the kernel
  bool truncated = false;        // longer than the buffer it was read into
  std::string_view bytes;
};

// Whether the datagram is the kernel's own announcement of a hidraw node
// added or removed. A field is read only when its terminating NUL is in it.
bool AnnouncesHidrawChange(const UeventDatagram& datagram);

}  // namespace vexa::hidraw
