#pragma once
// One interface entry of a recording, read into a simulated interface.

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "device/sim/DeviceRecordingFormat.h"
#include "device/sim/SimDeviceSet.h"

namespace vexa::sim::recording {

// Reads entry `index` into `out`, or says why it cannot be read.
// `recorderPaths` holds the recorder paths of the entries read so far, so
// that a path recorded twice is refused. `usesVersion3` is set when the
// entry holds what only version 3 writes (a path that is a hidraw node, an
// "interface", an open's "failure").
std::optional<Refusal> ReadRecordedEntry(const Json& entry, std::size_t index, std::set<std::string>& recorderPaths,
                                         SimInterface& out, bool& usesVersion3);

}  // namespace vexa::sim::recording
