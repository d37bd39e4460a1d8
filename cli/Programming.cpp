/*
 * Runs one programming attempt and keeps its traces. ProgramHeldAndRecord hands ProgramHeld a
 * callback that writes the audit line once the result is settled, and afterwards adds the error
 * line, the write kept by path and the JSON object. Attempts may overlap, so the log and
 * run.writes are touched only under run.attemptsMutex, while the result and its JSON belong to the
 * single attempt.
 */
#include "cli/Programming.h"

#include "cli/AuditLog.h"
#include "cli/JsonForms.h"
#include "cli/RecorderChoice.h"

namespace vexa::cli {
namespace {

sim::RecordedWrite RecordedWriteOf(const AttemptWrite& write, bool programmedLate) {
  using Outcome = sim::RecordedWrite::Outcome;
  // The order decides: a late write is Late whatever its status, and one never given back is Stuck
  // even when its status says TimedOut.
  const Outcome outcome = programmedLate                             ? Outcome::Late
                          : write.neverGivenBack                     ? Outcome::Stuck
                          : write.status == TransferStatus::Ok       ? Outcome::Completed
                          : write.status == TransferStatus::TimedOut ? Outcome::TimedOut
                          : write.refusedAtOnce                      ? Outcome::Refused
                                                                     : Outcome::Failed;
  return {outcome, write.platformError};
}

// The reports the simulated bus took through this attempt's interface.
Json ReportsThrough(const sim::SimHidBus& bus, std::size_t from, const std::optional<AttemptWrite>& write) {
  Json reports = Json::array();
  if (!write) return reports;
  const auto requests = bus.ReceivedWrites();
  // Starting at the count taken before the attempt skips earlier reports; the path test drops
  // those other recorders took meanwhile.
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (bus.PathOf(requests[i].interfaceIndex) == write->path) reports.push_back(requests[i].Hex());
  }
  return reports;
}

}  // namespace

AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson) {
  HeldRecorder held(*run.devices.platform, inventory, recorder, run.clock);
  return ProgramHeldAndRecord(
      run, held, [&](const std::string& text) { run.terminal.Operator(text); }, attemptJson);
}

// The audit line is on disk before the verdict shows. What the attempt
// shares with others running at once (the log, --record's writes) is taken
// under run.attemptsMutex; the terminal keeps each piece of text whole.
AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson) {
  const std::size_t reportsBefore = run.devices.simulated ? run.devices.simulated->ReceivedWrites().size() : 0;
  // One copy serves both the audit line and the returned result, so the two show the same search
  // time.
  const std::int64_t searchMs = run.lastSearchMs;
  AttemptResult result = ProgramHeld(
      held, text,
      [&](const AttemptResult& settled) {
        AttemptResult logged = settled;
        logged.times.search = searchMs;
        {
          const std::lock_guard lock(run.attemptsMutex);
          std::string reason;
          // A failed append does not stop the attempt; it is reported and remembered in
          // run.auditFailed. A log that is set implies options.logFile, which the message
          // dereferences.
          if (run.auditLog != nullptr &&
              !run.auditLog->Append(Dump(AuditLine(logged, run.clock.WallNow(), run.Host())) + "\n", reason)) {
            run.terminal.Error("cannot write to the log " + *run.options.logFile + ": " + reason);
            run.auditFailed = true;
          }
        }
        // Outside the lock, so that printing does not hold up other attempts' audit lines.
        if (settled.programmedLate) {
          run.terminal.Operator(PlacedText(settled.serial, settled.port) +
                                ": the recorder took the report after all; programmed.\r\n");
        }
      },
      run.clock, &run.environment.interrupted);
  // Leaves attemptJson and run.writes untouched, so a caller must look at inUse before using the
  // JSON.
  if (result.inUse) return result;
  result.times.search = searchMs;
  // A write that went out late is told by its own line, not as a failure.
  if (result.cause && !result.programmedLate) {
    const AttemptCause& cause = *result.cause;
    std::string line = std::string(cause.stage) + " failed: " + cause.message;
    if (cause.code) line += " (error " + std::to_string(*cause.code) + ")";
    // With --json the cause is not lost: AttemptJson carries it as "error".
    if (!run.terminal.json()) run.terminal.Error(line);
  }
  if (result.write) {
    const std::lock_guard lock(run.attemptsMutex);
    // Keyed by path, so a later write through the same interface replaces the earlier one.
    run.writes[result.write->path] = RecordedWriteOf(*result.write, result.programmedLate);
  }
  attemptJson = AttemptJson(result);
  if (run.devices.simulated != nullptr) {
    attemptJson["reports"] = ReportsThrough(*run.devices.simulated, reportsBefore, result.write);
  }
  return result;
}

}  // namespace vexa::cli
