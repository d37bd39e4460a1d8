#include "cli/Attempt.h"

#include <string>
#include <utility>

#include "cli/ErrorWords.h"
#include "device/HidConnection.h"

namespace vexa::cli {
namespace {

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

AttemptResult ProgramRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                              const OperatorText& text, const std::function<void(const AttemptResult&)>& settled,
                              CliClock& clock, const std::atomic<bool>* stop) {
  HeldRecorder held(hid, inventory, recorder, clock);
  return ProgramHeld(held, text, settled, clock, stop);
}

}  // namespace vexa::cli
