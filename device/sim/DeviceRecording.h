#pragma once
// Recorded device sets: what a command saw in its last search, written as a
// JSON document that the simulated bus replays, so that a fault met in the
// field can be seen again on any machine without the devices.
//
//   {"format": "vexa-device-set", "version": 2, "interfaces": [ ... ]}
//
// Version 2 adds "port"; documents of version 1 are still read (no port).
//
// One entry per HID interface, in member-index order:
//   "index"                   the member index; entry N holds N
//   "vendor_id", "product_id" the ids the path carries, four lower-case hex
//                             digits ("0000" when it carries none)
// An interface whose path does not name the recorder (another maker's
// device) is recorded by these three alone: nothing else of the user's other
// devices is kept. An interface whose path names the recorder adds:
//   "path"    the exact path: a string, or an array of its bytes (1..255)
//             when it is not UTF-8
//   "node"    the hidraw node the path names ("hidraw3"), only when it names one
//   "port"    where its USB device is plugged in ("1-1.2", a Windows location
//             path), only when the platform named one the inventory keeps
//             (1..256 characters from '!' to '~'); version 2 only
//   "open"    "free" | "held" (the opens met the sharing violation, 32) |
//             {"error": N} (any other platform code) | "not-recorder" (it
//             opened, but its attributes named another device)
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
// The replay: a recorder's interface keeps its exact path and answers with
// the recorder's ids (another product's under "not-recorder"); "held" is an
// exclusive hold by another program, {"error": N} fails every open with N;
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
