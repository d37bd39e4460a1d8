#include "cli/Attempt.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cli/BenchLedger.h"
#include "cli/ErrorWords.h"
#include "cli/JsonForms.h"
#include "cli/RecorderChoice.h"
#include "device/HidConnection.h"
#include "programming/OperatorLines.h"

namespace vexa::cli {
namespace {

// What the attempt leaves behind.

// The log's line of a settled attempt, on disk before its verdict shows.
// Attempts running at once share the log; the terminal keeps each piece of
// text whole.
void Log(Run& run, const AttemptResult& settled) {
  const std::lock_guard lock(run.attemptsMutex);
  std::string reason;
  if (run.auditLog != nullptr &&
      !run.auditLog->Append(BenchLedger::LineOf(settled, run.clock.WallNow(), run.Place()), reason)) {
    run.terminal.Error("cannot write to the log " + *run.options.logFile + ": " + reason);
    run.auditFailed = true;
  }
}

// Why the attempt failed, on the error stream (in JSON it is in the attempt's
// object); on a bench, where several may fail at once, naming the
// recorder. A write that went out late was told by its own line, and is no
// failure.
void TellCause(Run& run, const AttemptResult& result) {
  if (!result.cause || result.programmedLate || run.terminal.json()) return;
  const AttemptCause& cause = *result.cause;
  const std::string named = run.namesRecorders ? PlacedText(result.serial, result.port) + ": " : std::string();
  run.terminal.Error(named + cause.stage + " failed: " + cause.message + PlatformSuffix(cause.platform));
}

// The reports written through the attempt's interface during the attempt,
// where the devices keep them (the simulated bus).
Json ReportsThrough(const Run& run, std::size_t before, const std::optional<AttemptWrite>& write) {
  Json reports = Json::array();
  if (!write || !run.devices.writtenReports) return reports;
  const std::vector<std::string> written = run.devices.writtenReports(write->path);
  for (std::size_t i = std::min(before, written.size()); i < written.size(); ++i) reports.push_back(written[i]);
  return reports;
}

// The attempt as its late outcome leaves it: programmed, with no failure,
// its write timed to when the platform gave it back.
AttemptResult ProgrammedLate(const AttemptResult& failed, std::int64_t writeMs) {
  AttemptResult late = failed;
  late.programmedLate = true;
  late.cause.reset();
  late.times.write = writeMs;
  return late;
}

// What the attempt did, and why it failed, in words.

std::int64_t Milliseconds(CliClock::Steady::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

AttemptCause ConnectCause(const InventoryClaim& claim) {
  const TransferStatus status = claim.failure == OpenFailure::InUse ? TransferStatus::InUse : TransferStatus::NotFound;
  AttemptCause cause{"connect", status, claim.error, OpenCauseWords(claim.failure)};
  // Gone without a word from the platform: every interface that named the
  // recorder has left, or now answers for another.
  if (claim.failure == OpenFailure::Gone && !claim.error) cause.message = "the recorder is no longer present";
  return cause;
}

AttemptCause WriteCause(const HidWriteOutcome& written, std::uint16_t reportLength) {
  AttemptCause cause{"write", TransferStatus::Failed, written.error, {}};
  switch (written.verdict) {
    case WriteVerdict::TimedOut:
      cause.status = TransferStatus::TimedOut;
      cause.message = "the recorder did not take the report within " + std::to_string(kWriteTimeoutMs) + " ms";
      if (written.stillHeld) cause.message += "; the system still holds it";
      break;
    case WriteVerdict::Short: cause.message = "the recorder did not take the whole report"; break;
    case WriteVerdict::Gone: cause.message = "the recorder is no longer connected"; break;
    case WriteVerdict::Failed:
      cause.message = written.stillHeld       ? "the recorder never finished a cancelled write"
                      : written.refusedAtOnce ? "the recorder refused the report"
                                              : "the recorder did not take the report";
      break;
    case WriteVerdict::Written: break;
  }
  if (reportLength < kRecordReportBytes) {
    cause.message =
        "the recorder's output report (" + std::to_string(reportLength) + " bytes) is too short for the record";
  }
  return cause;
}

// The record, framed as the recorder takes it, in a report of its
// interface's output report length.
std::vector<std::uint8_t> RecordReport(std::uint16_t reportLength) {
  const PackageNumberRecord record = MakePackageNumberRecord();
  OutputReportFrame frame(reportLength);
  frame.Fill(record.data(), static_cast<std::uint8_t>(record.size()));
  return std::vector<std::uint8_t>(frame.Bytes(), frame.Bytes() + reportLength);
}

// A report too short for the frame would cut the record off on the wire:
// nothing is sent.
HidWriteOutcome WriteRecord(OpenedHid& device, std::uint16_t reportLength) {
  if (reportLength < kRecordReportBytes) return {WriteVerdict::Failed, std::nullopt, false, false, false};
  return device.Write(RecordReport(reportLength), std::chrono::milliseconds(kWriteTimeoutMs));
}

}  // namespace

AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson) {
  const std::int64_t searchMs = run.lastSearchMs;
  HeldRecorder held(*run.devices.devices, inventory, recorder, run.clock);
  return ProgramHeldAndRecord(
      run, held, [&](const std::string& text) { run.terminal.Operator(text); }, attemptJson,
      {searchMs, std::nullopt, {}});
}

AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson,
                                   const AttemptStart& start) {
  const std::size_t reportsBefore = run.devices.writtenReports ? run.devices.writtenReports(held.Path()).size() : 0;
  const StopAsked interrupted = [&run] { return run.Interrupted(); };
  AttemptResult result = ProgramHeld(held, text, run.clock, start.stop ? start.stop : interrupted);
  if (result.inUse || result.interrupted) {
    Release(held);
    return result;
  }
  result.times.search = start.searchMs;
  result.times.wait = start.waitMs;
  Log(run, result);
  SayVerdict(text, result);
  const auto writeBegan = run.clock.Now() - std::chrono::milliseconds(result.times.write.value_or(0));
  if (AwaitLateOutcome(held)) {
    result = ProgrammedLate(result, Milliseconds(run.clock.Now() - writeBegan));
    Log(run, result);
    run.terminal.Operator(PlacedText(result.serial, result.port) +
                          ": the recorder took the report after all; programmed.\r\n");
  }
  Release(held);
  TellCause(run, result);
  attemptJson = AttemptJson(result);
  if (run.devices.writtenReports) attemptJson["reports"] = ReportsThrough(run, reportsBefore, result.write);
  return result;
}

AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text, CliClock& clock, const StopAsked& stop) {
  AttemptResult result;
  result.serial = held.recorder_->serial;
  result.port = held.recorder_->port;
  if (held.InUse()) {
    result.inUse = true;
    result.inUseError = held.claim_.error;
    return result;
  }
  text(kConnectingLine);
  const auto connected = clock.Now();
  result.times.connect = Milliseconds(connected - held.claimedFrom_);
  if (!held.claim_.device) {
    result.outcome = UpdateOutcome::ConnectFailed;
    result.cause = ConnectCause(held.claim_);
    return result;
  }
  // An interrupt during the search or the connect: nothing is written.
  if (stop && stop()) {
    text(kPassedVerdict);
    result.interrupted = true;
    return result;
  }
  text((std::string(kPassedVerdict) + kProgrammingLine).c_str());

  const InventoryInterface& entry = held.inventory_->interfaces[held.claim_.interfaceIndex];
  const std::uint16_t reportLength = entry.reportLengths ? entry.reportLengths->output : 0;
  const HidWriteOutcome written = WriteRecord(*held.claim_.device, reportLength);
  held.written_ = written;
  result.times.write = Milliseconds(clock.Now() - connected);
  result.write = AttemptWrite{entry.path, written.verdict};
  if (written.verdict == WriteVerdict::Written) {
    result.outcome = UpdateOutcome::Programmed;
  } else {
    result.outcome = UpdateOutcome::WriteFailed;
    result.cause = WriteCause(written, reportLength);
    result.reportTooShort = reportLength < kRecordReportBytes;
  }
  return result;
}

void SayVerdict(const OperatorText& text, const AttemptResult& result) {
  switch (result.outcome) {
    case UpdateOutcome::Programmed:
      text(kPassedVerdict);
      text(kUpdateSuccessLines);
      return;
    case UpdateOutcome::ConnectFailed:
    case UpdateOutcome::WriteFailed: text(kFailedVerdict); return;
    case UpdateOutcome::NotRun: return;
  }
}

bool AwaitLateOutcome(HeldRecorder& held) {
  if (!held.written_ || !held.claim_.device || held.written_->verdict == WriteVerdict::Written) return false;
  if (held.written_->sentWhileStopping) return true;
  if (!held.written_->stillHeld) return false;
  const auto late = held.claim_.device->AwaitLateOutcome(std::chrono::milliseconds(kLateWriteWaitMs));
  return late.value_or(false);
}

void Release(HeldRecorder& held) { held.claim_.device.reset(); }

HeldRecorder::HeldRecorder(HidDevices& devices, const Inventory& inventory, const InventoryRecorder& recorder,
                           CliClock& clock)
    : inventory_(&inventory),
      recorder_(&recorder),
      claimedFrom_(clock.Now()),
      claim_(ClaimInventoryRecorder(devices, inventory, recorder, kRecordReportBytes)) {}

std::string HeldRecorder::Path() const {
  return claim_.device ? inventory_->interfaces[claim_.interfaceIndex].path : std::string();
}

}  // namespace vexa::cli
