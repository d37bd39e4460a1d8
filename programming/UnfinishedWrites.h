#pragma once

#include <cstddef>
#include <memory>

#include "device/HidConnection.h"

namespace vexa {

// Takes a closed connection whose cancelled write the platform never
// finished and keeps it, with that write's buffer, until the process ends:
// the platform may still write its overlapped block or read the buffer, and
// freeing either would hand the platform memory that is in use again.
void KeepForProcessLife(std::unique_ptr<HidConnection> connection);

// How many connections are kept so.
std::size_t KeptConnectionCount();

}  // namespace vexa
