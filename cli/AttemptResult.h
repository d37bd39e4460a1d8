#pragma once
// What one programming attempt of the command line came to: its outcome, why
// it failed, what its write did and how long each stage took. The log, the
// JSON forms and the bench read it.

#include <cstdint>
#include <optional>
#include <string>

#include "device/HidDevices.h"
#include "device/TransferStatus.h"
#include "programming/ProgrammingRun.h"

namespace vexa::cli {

struct AttemptCause {
  const char* stage = "";  // "connect" or "write"
  TransferStatus status = TransferStatus::Ok;
  std::optional<PlatformError> platform;  // the platform's error, when one was seen
  std::string message;                    // in words, for the operator
};

// The write an attempt made: through which interface, and how it ended.
struct AttemptWrite {
  std::string path;  // of the interface written to
  WriteVerdict verdict = WriteVerdict::Written;
};

// How long each stage of an attempt took, in milliseconds; unset for a
// stage it did not reach.
struct StageTimes {
  std::optional<std::int64_t> search;  // the search that listed the recorder
  // From the end of that search to the hold on the recorder's interface
  // (program --each: waiting for a free place among the attempts at once).
  std::optional<std::int64_t> wait;
  std::optional<std::int64_t> connect;
  std::optional<std::int64_t> write;
};

struct AttemptResult {
  std::u16string serial;
  std::string port;  // where the recorder is plugged in; empty when not known
  UpdateOutcome outcome = UpdateOutcome::NotRun;
  std::optional<AttemptCause> cause;  // set when it failed
  std::optional<AttemptWrite> write;  // set when a write was made
  bool interrupted = false;           // stopped after connecting, before any write
  // Failed because none of the recorder's interfaces listed takes the
  // record's report (its output reports are too short): one that comes
  // later may.
  bool reportTooShort = false;
  // Another program (another vexa-update among them) holds the recorder: no
  // attempt was made, nothing was said or logged; try again later. The
  // platform's error of the hold, when it named one.
  bool inUse = false;
  std::optional<PlatformError> inUseError;
  // A write said failed that the platform gave back later, whole: the
  // recorder was programmed after all.
  bool programmedLate = false;
  StageTimes times;
};

// "programmed", "connect-failed", "write-failed" (cli/JsonForms.cpp, beside the forms that carry them).
const char* OutcomeName(UpdateOutcome outcome);
// The attempt's result as the log and JSON name it: OutcomeName, or
// "programmed-late".
const char* ResultName(const AttemptResult& result);
// Whether the recorder ended up programmed.
inline bool EndedProgrammed(const AttemptResult& result) {
  return result.outcome == UpdateOutcome::Programmed || result.programmedLate;
}

}  // namespace vexa::cli
