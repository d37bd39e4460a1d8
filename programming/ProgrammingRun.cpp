#include "programming/ProgrammingRun.h"

#include <memory>
#include <string>

#include "programming/OperatorLines.h"
#include "programming/PackageNumberRecord.h"
#include "programming/UnfinishedWrites.h"

namespace vexa {
namespace {

void Settle(const OperatorSink& sink, const ProgrammingResult& result) {
  if (sink.settled) sink.settled(result);
}

void NoteWrite(const HidConnection& connection, TransferStatus written, const WriteDetail& detail,
               ProgrammingResult& result) {
  result.wrote = true;
  result.written = written;
  result.writeDetail = detail;
  result.unfinishedWrite = HasUnfinishedWrite(connection);
  result.outputReportLength = connection.outputReportLength;
  result.writeTimeoutMs = connection.writeTimeoutMs;
  result.outcome = written == TransferStatus::Ok ? UpdateOutcome::Programmed : UpdateOutcome::WriteFailed;
}

// Closes the connection; one whose cancelled write the platform never gave
// back is kept, with its buffer, for the life of the process.
void CloseAndKeep(HidPlatform& hid, std::unique_ptr<HidConnection> owned) {
  CloseRecorder(hid, *owned);
  if (HasUnfinishedWrite(*owned)) KeepForProcessLife(std::move(owned));
}

// Waits, in slices so that a stop is heard, for a write the platform still
// holds; tells the sink how it ended once it has.
void AwaitLateOutcome(HidPlatform& hid, HidConnection& connection, const OperatorSink& sink,
                      const std::atomic<bool>* stop) {
  constexpr std::uint32_t kSliceMs = 100;
  for (std::uint32_t waited = 0; waited < kLateWriteWaitMs; waited += kSliceMs) {
    if (stop != nullptr && stop->load()) return;
    if (const auto late = AwaitUnfinishedWrite(hid, connection, kSliceMs)) return sink.lateOutcome(*late);
  }
}

}  // namespace

ProgrammingResult RunProgramming(HidPlatform& hid, const ConnectStep& connect, const OperatorSink& sink,
                                 const std::atomic<bool>* stop) {
  ProgrammingResult result;
  // On the heap: a write the platform never gave back keeps it for good.
  auto owned = std::make_unique<HidConnection>();
  HidConnection& connection = *owned;
  PrepareHidConnection(connection);

  sink.say(kConnectingLine);
  if (connect(connection) != TransferStatus::Ok) {
    result.outcome = UpdateOutcome::ConnectFailed;
    Settle(sink, result);
    sink.say(kFailedVerdict);
    return result;
  }
  // An interrupt during the search or the connect: nothing is written.
  if (stop != nullptr && stop->load()) {
    sink.say(kPassedVerdict);
    CloseAndKeep(hid, std::move(owned));
    result.interrupted = true;
    return result;
  }
  sink.say((std::string(kPassedVerdict) + kProgrammingLine).c_str());

  const PackageNumberRecord record = MakePackageNumberRecord();
  WriteDetail detail;
  const TransferStatus written = WritePayload(hid, connection, record.data(), record.size(), detail);
  NoteWrite(connection, written, detail, result);
  if (written != TransferStatus::Ok) {
    // Said before closing: the close waits for a write the platform has not
    // given back, and a hidraw write to a USB recorder that does not take the
    // report stays in the kernel for the USB timeout (5 s), past any signal.
    Settle(sink, result);
    sink.say(kFailedVerdict);
    if (sink.lateOutcome && detail.sentWhileCancelling) sink.lateOutcome(true);
    if (sink.lateOutcome && result.unfinishedWrite) AwaitLateOutcome(hid, connection, sink, stop);
    CloseAndKeep(hid, std::move(owned));
    return result;
  }
  if (!sink.successBeforeClose) CloseAndKeep(hid, std::move(owned));
  Settle(sink, result);
  sink.say(kPassedVerdict);
  sink.say(kUpdateSuccessLines);
  if (sink.successBeforeClose) CloseAndKeep(hid, std::move(owned));
  return result;
}

}  // namespace vexa
