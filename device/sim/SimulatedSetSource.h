#pragma once
// Where a simulated device set comes from, for the simulated dialog
// (VEXA_SIMULATE) and the command line (--simulate=SET): one loader, so the
// two accept the same texts and say the same words when they cannot.

#include <cstddef>
#include <functional>
#include <string>

#include "device/sim/SimDeviceSet.h"

namespace vexa::sim {

// Reads the whole file `name` into `contents`, refusing one of more than
// `maxBytes` bytes. False with `reason` in words when it cannot.
using WholeFileReader =
    std::function<bool(const std::string& name, std::size_t maxBytes, std::string& contents, std::string& reason)>;

// The interfaces a set's text names:
//   ""       the default set (one recorder, serial number SIM0001)
//   "@FILE"  a recording that --record saved, read through `read` within
//            the recording bound (kMaxRecordingBytes)
//   else     the set's text form (SimDeviceSet.h)
// On failure, `error` says in words what is wrong; callers put their own
// name for the source in front of it.
SimSetParse LoadSimulatedSet(const std::string& text, const WholeFileReader& read);

}  // namespace vexa::sim
