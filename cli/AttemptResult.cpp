/*
 * Gives the log and the JSON their fixed words for an attempt; a late success overrides the
 * outcome, and NotRun comes out as "not-found".
 */
#include "cli/AttemptResult.h"

namespace vexa::cli {

const char* OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Programmed: return "programmed";
    case UpdateOutcome::ConnectFailed: return "connect-failed";
    case UpdateOutcome::WriteFailed: return "write-failed";
    case UpdateOutcome::NotRun: break;
  }
  return "not-found";
}

const char* ResultName(const AttemptResult& result) {
  return result.programmedLate ? "programmed-late" : OutcomeName(result.outcome);
}

}  // namespace vexa::cli
