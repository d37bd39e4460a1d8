#include "cli/ErrorWords.h"

#include "device/HidPlatform.h"

namespace vexa::cli {
namespace {

struct CodeWords {
  std::uint32_t code;
  const char* openState;
  const char* cause;
};

constexpr CodeWords kWords[] = {
    {kErrorSuccess, "opened", "no error"},
    {kErrorFileNotFound, "absent", "the recorder is no longer connected"},
    {kErrorAccessDenied, "permission denied", "access to the recorder was denied"},
    {kErrorNotEnoughMemory, "out of memory", "the system ran out of memory"},
    {kErrorGenFailure, "failed", "the device did not respond as expected"},
    {kErrorSharingViolation, "held by another program", "the recorder is in use by another program"},
    {kErrorInvalidParameter, "refused by the system", "the recorder refused the report"},
    {kErrorOperationAborted, "cancelled", "the write was cancelled"},
    {kErrorDeviceNotConnected, "not connected", "the recorder is no longer connected"},
};

const CodeWords* Find(std::uint32_t code) {
  for (const CodeWords& words : kWords) {
    if (words.code == code) return &words;
  }
  return nullptr;
}

}  // namespace

std::string OpenErrorWords(std::uint32_t code) {
  const CodeWords* words = Find(code);
  return words != nullptr ? words->openState : "failed";
}

std::string CauseWords(std::uint32_t code) {
  const CodeWords* words = Find(code);
  return words != nullptr ? words->cause : "the system reported error " + std::to_string(code);
}

}  // namespace vexa::cli
