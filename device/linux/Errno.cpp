/*
 * Translates errno values for two readers: the operator, who gets a name and a description, and
 * the calling code, which gets a verdict on a failed open or write. The write verdict builds on
 * the open one.
 */
#include "device/linux/Errno.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace vexa::hidraw {

// glibc's own tables, which are neither translated nor shared between
// threads, unlike strerror's buffer.
PlatformError ErrnoError(const char* call, int error) {
  const char* name = ::strerrorname_np(error);
  const char* words = ::strerrordesc_np(error);
  return PlatformError{call, error, name != nullptr ? name : "errno " + std::to_string(error),
                       words != nullptr ? words : "Unknown error " + std::to_string(error)};
}

OpenFailure OpenFailureOfErrno(int error) {
  switch (error) {
    case EBUSY:
    // flock with LOCK_NB reports a lock held elsewhere this way, so it counts as busy.
    case EWOULDBLOCK: return OpenFailure::InUse;
    case EACCES:
    case EPERM: return OpenFailure::Refused;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenFailure::Gone;
    default: return OpenFailure::Other;
  }
}

// ESHUTDOWN means gone for a write only; as an open error it stays Other.
WriteVerdict WriteVerdictOfErrno(int error) {
  return OpenFailureOfErrno(error) == OpenFailure::Gone || error == ESHUTDOWN ? WriteVerdict::Gone
                                                                              : WriteVerdict::Failed;
}

}  // namespace vexa::hidraw
