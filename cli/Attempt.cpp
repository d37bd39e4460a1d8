#include "cli/Attempt.h"

#include <string>
#include <utility>

#include "cli/BenchLedger.h"
#include "cli/ErrorWords.h"
#include "cli/JsonForms.h"
#include "cli/RecorderChoice.h"
#include "device/HidConnection.h"

namespace vexa::cli {
namespace {

// What the attempt leaves behind.

// The audit line of a settled attempt, on disk before its verdict shows, and
// the line that tells of a write that went out late. Attempts running at once
// share the log; the terminal keeps each piece of text whole.
void LogSettled(Run& run, AttemptResult settled, std::int64_t searchMs) {
  settled.times.search = searchMs;
  {
    const std::lock_guard lock(run.attemptsMutex);
    std::string reason;
    if (run.auditLog != nullptr &&
        !run.auditLog->Append(BenchLedger::LineOf(settled, run.clock.WallNow(), run.Host()), reason)) {
      run.terminal.Error("cannot write to the log " + *run.options.logFile + ": " + reason);
      run.auditFailed = true;
    }
  }
  if (settled.programmedLate) {
    run.terminal.Operator(PlacedText(settled.serial, settled.port) +
                          ": the recorder took the report after all; programmed.\r\n");
  }
}

// Why the attempt failed, on the error stream (in JSON it is in the attempt's
// object). A write that went out late was told by its own line, and is no
// failure.
void TellCause(Run& run, const AttemptResult& result) {
  if (!result.cause || result.programmedLate || run.terminal.json()) return;
  const AttemptCause& cause = *result.cause;
  std::string line = std::string(cause.stage) + " failed: " + cause.message;
  if (cause.code) line += " (error " + std::to_string(*cause.code) + ")";
  run.terminal.Error(line);
}

sim::RecordedWrite RecordedWriteOf(const AttemptWrite& write, bool programmedLate) {
  using Outcome = sim::RecordedWrite::Outcome;
  const Outcome outcome = programmedLate                             ? Outcome::Late
                          : write.neverGivenBack                     ? Outcome::Stuck
                          : write.status == TransferStatus::Ok       ? Outcome::Completed
                          : write.status == TransferStatus::TimedOut ? Outcome::TimedOut
                          : write.refusedAtOnce                      ? Outcome::Refused
                                                                     : Outcome::Failed;
  return {outcome, write.platformError};
}

// What the write did, for --record; attempts running at once share the map.
void KeepWriteForRecording(Run& run, const AttemptWrite& write, bool programmedLate) {
  const std::lock_guard lock(run.attemptsMutex);
  run.writes[write.path] = RecordedWriteOf(write, programmedLate);
}

// The reports the simulated bus took through this attempt's interface.
Json ReportsThrough(const sim::SimHidBus& bus, std::size_t from, const std::optional<AttemptWrite>& write) {
  Json reports = Json::array();
  if (!write) return reports;
  const auto requests = bus.ReceivedWrites();
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (bus.PathOf(requests[i].interfaceIndex) == write->path) reports.push_back(requests[i].Hex());
  }
  return reports;
}

// What the attempt did, and why it failed, in words.

std::int64_t Milliseconds(CliClock::Steady::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

AttemptCause ConnectCause(const InventoryConnect& connect) {
  AttemptCause cause{"connect", connect.status, std::nullopt, {}};
  if (connect.platformError != 0) cause.code = connect.platformError;
  if (connect.status == TransferStatus::InUse) {
    cause.message = CauseWords(kErrorSharingViolation);
  } else if (connect.status == TransferStatus::NotFound && connect.platformError == 0) {
    cause.message = "the recorder is no longer present";
  } else if (connect.platformError != 0) {
    cause.message = CauseWords(connect.platformError);
  } else {
    cause.message = "the connection could not be set up";
  }
  return cause;
}

AttemptCause WriteCause(const ProgrammingResult& run) {
  const std::uint32_t code = run.writeDetail.platformError;
  AttemptCause cause{"write", run.written, std::nullopt, {}};
  if (code != 0) cause.code = code;
  if (run.unfinishedWrite) {
    cause.message = "the recorder never finished a cancelled write";
  } else if (run.written == TransferStatus::TimedOut) {
    cause.message = "the recorder did not take the report within " + std::to_string(run.writeTimeoutMs) + " ms";
  } else if (run.outputReportLength < kRecordReportBytes) {
    cause.message = "the recorder's output report (" + std::to_string(run.outputReportLength) +
                    " bytes) is too short for the record";
  } else if (code != 0) {
    cause.message = CauseWords(code);
  } else {
    cause.message = "the recorder did not take the whole report";
  }
  return cause;
}

// The attempt as the run has got so far: the outcome, and why it failed.
void TakeRun(const ProgrammingResult& run, const Inventory& inventory, const InventoryConnect& connect,
             AttemptResult& result) {
  result.outcome = run.outcome;
  result.interrupted = run.interrupted;
  if (run.outcome == UpdateOutcome::ConnectFailed) result.cause = ConnectCause(connect);
  if (!run.wrote) return;
  if (run.outcome == UpdateOutcome::WriteFailed) result.cause = WriteCause(run);
  result.write = AttemptWrite{inventory.interfaces[connect.interfaceIndex].path, run.written,
                              run.writeDetail.refusedAtOnce, run.writeDetail.platformError, run.unfinishedWrite};
}

}  // namespace

AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson) {
  HeldRecorder held(*run.devices.platform, inventory, recorder, run.clock);
  return ProgramHeldAndRecord(
      run, held, [&](const std::string& text) { run.terminal.Operator(text); }, attemptJson);
}

AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson) {
  const std::size_t reportsBefore = run.devices.simulated ? run.devices.simulated->ReceivedWrites().size() : 0;
  const std::int64_t searchMs = run.lastSearchMs;
  AttemptResult result = ProgramHeld(
      held, text, [&](const AttemptResult& settled) { LogSettled(run, settled, searchMs); }, run.clock,
      &run.environment.interrupted);
  if (result.inUse) return result;
  result.times.search = searchMs;
  TellCause(run, result);
  if (result.write) KeepWriteForRecording(run, *result.write, result.programmedLate);
  attemptJson = AttemptJson(result);
  if (run.devices.simulated != nullptr) {
    attemptJson["reports"] = ReportsThrough(*run.devices.simulated, reportsBefore, result.write);
  }
  return result;
}

AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text,
                          const std::function<void(const AttemptResult&)>& settled, CliClock& clock,
                          const std::atomic<bool>* stop) {
  HidPlatform& hid = *held.hid_;
  const Inventory& inventory = *held.inventory_;
  AttemptResult result;
  result.serial = held.recorder_->serial;
  result.port = held.recorder_->port;
  if (held.InUse()) {
    result.inUse = true;
    return result;
  }
  InventoryConnect& connect = held.claim_.connect;
  auto writeStart = held.claimedFrom_;
  const ConnectStep toRecorder = [&](HidConnection& connection) {
    if (connect.status == TransferStatus::Ok) {
      connect.status = ConnectOpenedInterface(hid, connection, std::exchange(held.claim_.handle, kInvalidHandle));
      if (connect.status != TransferStatus::Ok) connect.platformError = hid.LastError();
    }
    writeStart = clock.Now();
    result.times.connect = Milliseconds(writeStart - held.claimedFrom_);
    return connect.status;
  };
  const OperatorSink terminal{text,
                              [&](const ProgrammingResult& run) {
                                TakeRun(run, inventory, connect, result);
                                if (run.wrote) result.times.write = Milliseconds(clock.Now() - writeStart);
                                settled(result);
                              },
                              [&](bool programmed) {
                                if (!programmed) return;
                                result.programmedLate = true;
                                settled(result);
                              },
                              true};
  TakeRun(RunProgramming(hid, toRecorder, terminal, stop), inventory, connect, result);
  return result;
}

HeldRecorder::HeldRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                           CliClock& clock)
    : hid_(&hid), inventory_(&inventory), recorder_(&recorder), claimedFrom_(clock.Now()) {
  claim_ = ClaimInventoryRecorder(hid, inventory, recorder, kRecordReportBytes);
}

HeldRecorder::~HeldRecorder() {
  if (claim_.handle != kInvalidHandle && hid_ != nullptr) hid_->CloseHandle(claim_.handle);
}

HeldRecorder::HeldRecorder(HeldRecorder&& other) noexcept
    : hid_(other.hid_),
      inventory_(other.inventory_),
      recorder_(other.recorder_),
      claim_(other.claim_),
      claimedFrom_(other.claimedFrom_) {
  other.claim_.handle = kInvalidHandle;
}

}  // namespace vexa::cli
