#pragma once
// Recorded device sets: what a command saw in its last search, written as a
// JSON document that the simulated bus replays, so that a fault met in the
// field can be seen again on any machine without the devices.
//
//   {"format": "vexa-device-set", "version": 3, "interfaces": [ ... ]}
//
// Version 2 adds "port"; version 3 keeps the platform's own path (a Linux
// recording's "/dev/hidraw3" rather than a path in the Windows layout), with
// "interface" beside a path that carries no marker, and an open failure's
// kind. Documents of versions 1 and 2 are still read.
//
// One entry per HID interface, in member-index order:
//   "index"                   the member index; entry N holds N
//   "vendor_id", "product_id" the ids the path carries, four lower-case hex
//                             digits ("0000" when it carries none)
// An interface whose path does not name the recorder (another maker's
// device) is recorded by these three alone: nothing else of the user's other
// devices is kept. An interface whose path names the recorder adds:
//   "path"    the exact path the platform gave: a string, or an array of its
//             bytes (1..255) when it is not UTF-8. Version 3: on Linux the
//             node's path ("/dev/hidraw3"); before, a path in the Windows
//             layout that names the node ("\\?\hid#vid_11b7&pid_2011#hidraw3#{...}")
//   "node"    the hidraw node the interface is opened through ("hidraw3"),
//             only when there is one
//   "interface" the USB interface number (0..255), only beside a path that
//             is no Windows path (version 3)
//   "port"    where its USB device is plugged in ("1-1.2", a Windows location
//             path), only when the platform named one the inventory keeps
//             (1..256 characters from '!' to '~'); version 2 only
//   "open"    "free" | "held" (another program holds it) |
//             {"error": N, "failure": "refused" | "gone" | "other"} (the
//             platform's code, errno on Linux, and what it meant; "failure"
//             from version 3) | "not-recorder" (it opened, but its attributes
//             named another device)
// and, only when it opened ("free"):
//   "serial"  the serial number as UTF-16 code units (1..65535, at most 126),
//             so that any serial number, lone surrogates and controls
//             included, replays exactly; null when it could not be read
//   "input_report_length", "output_report_length" (0..65535), or
//   "capabilities": "failed" when they could not be read
// and, when the command wrote to it:
//   "write"   {"outcome": "completed" | "refused" | "failed" | "timed-out" |
//              "stuck" | "late", "error": N}, N the platform's code (0 when
//              none); "stuck": the platform never gave the cancelled write
//              back; "late": it did, whole, after the writer had given up
//
// The replay: a recorder's interface keeps its exact Windows path, or is
// given one in the Windows layout that names its hidraw node (marked with its
// interface number when known), and answers with
// the recorder's ids (another product's under "not-recorder"); "held" is an
// exclusive hold by another program, {"error": N} fails every open with N
// (beside a hidraw node: 5 for "refused", 2 for "gone", 31 for "other");
// the write outcome becomes the interface's write behaviour ("late": one that
// completes after kReplayedLateWriteMs). Another maker's interface gets a
// path made up from its ids.
//
// A document comes from outside: the reader never throws, and refuses,
// naming the file and the place, any document larger than 16 MiB, holding
// more than 65536 interfaces, a field it does not know, a field twice, a
// path longer than 4096 bytes or holding a NUL byte, or a format or version
// it does not know.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "device/RecorderInventory.h"
#include "device/sim/SimDeviceSet.h"

namespace vexa::sim {

struct RecordedWrite {
  enum class Outcome { Completed, Refused, Failed, TimedOut, Stuck, Late } outcome = Outcome::Completed;
  std::uint32_t error = 0;  // the platform's code, 0 when none
};

// The bounds the reader holds every document to.
inline constexpr std::size_t kMaxRecordingBytes = 16u << 20;
inline constexpr std::size_t kMaxRecordedInterfaces = 65536;
inline constexpr std::size_t kMaxRecordedPathBytes = 4096;
// When a replayed "late" write completes: after the writer has given up (500
// ms for the write, then 2 s for its cancel), within the command line's wait
// for a late completion (kLateWriteWaitMs).
inline constexpr std::uint32_t kReplayedLateWriteMs = 3000;

// The JSON document for what a command saw in its last search, with the
// write it made to any interface (keyed by member index).
std::string WriteRecording(const Inventory& inventory, const std::map<std::uint32_t, RecordedWrite>& writes);

// Reads a document back as a simulated set. `source` names the file in every refusal.
SimSetParse ParseRecording(std::string_view document, const std::string& source);

}  // namespace vexa::sim
