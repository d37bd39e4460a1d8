#pragma once
// errno as Linux names and words it, for errors that reach the operator.

#include "device/HidDevices.h"

namespace vexa::hidraw {

// The error of `call`, with errno's symbolic name ("EBUSY") and the C
// library's description ("Device or resource busy").
PlatformError ErrnoError(const char* call, int error);

// What an errno means to a caller of an open.
OpenFailure OpenFailureOfErrno(int error);

// What an errno from write() means: the recorder gone (it left, or its USB
// device was shut down under the write), or a write that failed otherwise.
WriteVerdict WriteVerdictOfErrno(int error);

}  // namespace vexa::hidraw
