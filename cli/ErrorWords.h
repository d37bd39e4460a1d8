#pragma once
// Why an open or a write failed, in the command line's words and beside
// them the platform's own: the errno name and the C library's words on
// Linux ("EACCES: Permission denied"), the code and FormatMessage's words on
// Windows ("error 5: Access is denied.").

#include <optional>
#include <string>

#include "device/HidDevices.h"

namespace vexa::cli {

// What an open met, as diagnose lists it: "held by another program".
std::string OpenStateWords(OpenFailure failure);
// Why an attempt could not open the recorder: "access to the recorder was denied".
std::string OpenCauseWords(OpenFailure failure);

// The platform's own words for its error: "EACCES: Permission denied",
// "error 5: Access is denied.", or "error 5" where it gave no words.
std::string PlatformWords(const PlatformError& error);
// The same in brackets after our words, or nothing without an error.
std::string PlatformSuffix(const std::optional<PlatformError>& error);

}  // namespace vexa::cli
