/*
 * Puts open failures and platform errors into words for people. The same OpenFailure is worded
 * twice, as a state for diagnose's list and as the cause of a failed attempt, while the platform
 * functions render the system's own error to stand beside either.
 */
#include "cli/ErrorWords.h"

#include "cli/DeviceText.h"

namespace vexa::cli {

std::string OpenStateWords(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::None: return "opened";
    case OpenFailure::InUse: return "held by another program";
    case OpenFailure::Refused: return "permission denied";
    case OpenFailure::Gone: return "absent";
    // Other leaves the switch, so the return below it also answers for a value that has no case.
    case OpenFailure::Other: break;
  }
  return "failed";
}

std::string OpenCauseWords(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::None: return "no error";
    case OpenFailure::InUse: return "the recorder is in use by another program";
    case OpenFailure::Refused: return "access to the recorder was denied";
    case OpenFailure::Gone: return "the recorder is no longer connected";
    case OpenFailure::Other: break;
  }
  return "the recorder could not be opened";
}

// The platform's words come from outside (a translated message table, a
// driver's text): shown as a terminal may show them.
std::string PlatformWords(const PlatformError& error) {
  // Code 5 without a name or text gives "error 5"; a name such as EACCES takes the number's place.
  std::string words = error.name.empty() ? "error " + std::to_string(error.code) : error.name;
  if (!error.text.empty()) words += ": " + ShowForTerminal(error.text);
  return words;
}

std::string PlatformSuffix(const std::optional<PlatformError>& error) {
  return error ? " (" + PlatformWords(*error) + ")" : std::string();
}

}  // namespace vexa::cli
