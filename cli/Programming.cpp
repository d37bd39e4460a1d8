#include "cli/Programming.h"

#include "cli/AuditLog.h"
#include "cli/JsonForms.h"
#include "cli/RecorderChoice.h"

namespace vexa::cli {
namespace {

sim::RecordedWrite RecordedWriteOf(const AttemptWrite& write) {
  using Outcome = sim::RecordedWrite::Outcome;
  const Outcome outcome = write.neverGivenBack                       ? Outcome::Stuck
                          : write.status == TransferStatus::Ok       ? Outcome::Completed
                          : write.status == TransferStatus::TimedOut ? Outcome::TimedOut
                          : write.refusedAtOnce                      ? Outcome::Refused
                                                                     : Outcome::Failed;
  return {outcome, write.platformError};
}

}  // namespace

// Programs one recorder; the audit line is on disk before the verdict shows.
AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson) {
  const std::size_t reportsBefore = run.devices.simulated ? run.devices.simulated->WriteRequests().size() : 0;
  const std::int64_t searchMs = run.lastSearchMs;
  AttemptResult result = ProgramRecorder(
      *run.devices.platform, inventory, recorder, [&](const std::string& text) { run.terminal.Operator(text); },
      [&](const AttemptResult& settled) {
        AttemptResult logged = settled;
        logged.times.search = searchMs;
        std::string reason;
        if (run.auditLog != nullptr &&
            !run.auditLog->Append(Dump(AuditLine(logged, run.clock.WallNow(), run.Host())) + "\n", reason)) {
          run.terminal.Error("cannot write to the log " + *run.options.logFile + ": " + reason);
          run.auditFailed = true;
        }
        if (settled.programmedLate) {
          run.terminal.Operator(PlacedText(settled.serial, settled.port) +
                                ": the recorder took the report after all; programmed.\r\n");
        }
      },
      run.clock, &run.environment.interrupted);
  if (result.inUse) return result;
  result.times.search = searchMs;
  // A write that went out late is told by its own line, not as a failure.
  if (result.cause && !result.programmedLate) {
    const AttemptCause& cause = *result.cause;
    std::string line = std::string(cause.stage) + " failed: " + cause.message;
    if (cause.code) line += " (error " + std::to_string(*cause.code) + ")";
    if (!run.terminal.json()) run.terminal.Error(line);
  }
  if (result.write) run.writes[result.write->path] = RecordedWriteOf(*result.write);
  attemptJson = AttemptJson(result);
  if (run.devices.simulated != nullptr) {
    Json reports = Json::array();
    const auto requests = run.devices.simulated->WriteRequests();
    for (std::size_t i = reportsBefore; i < requests.size(); ++i) reports.push_back(requests[i].Hex());
    attemptJson["reports"] = reports;
  }
  return result;
}

}  // namespace vexa::cli
