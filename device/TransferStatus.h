#pragma once

#include <cstdint>

namespace vexa {

// Result codes of device operations, one code space for connecting and
// writing: no value means one thing in one operation and another elsewhere.
enum class TransferStatus : std::uint8_t {
  Ok = 0,        // done
  NotFound = 1,  // connect: no recorder with that serial number
  NotOpen = 2,   // write: the connection is not open; nothing was written
  InUse = 3,     // connect: already open, or the recorder is held elsewhere
  TimedOut = 4,  // write: still pending at the write timeout; cancelled
  Failed = 5,    // write refused or failed; connect could not finish
};

}  // namespace vexa
