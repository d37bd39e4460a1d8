#pragma once

#include <cstddef>
#include <cstdint>

#include "device/HidConnection.h"
#include "device/HidPlatform.h"
#include "device/TransferStatus.h"

namespace vexa {

// Sends `payload` to the connected recorder as output reports of the
// connection's output report length, each framed as 0x3F, the chunk length
// (at most 62) and the chunk. Ok, NotOpen, TimedOut or Failed; the
// connection stays open whatever the outcome.
TransferStatus WritePayload(HidPlatform& hid, HidConnection& connection, const std::uint8_t* payload,
                            std::uint16_t length);

}  // namespace vexa
