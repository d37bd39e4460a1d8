#include "cli/Attempt.h"

#include <memory>

#include "cli/ErrorWords.h"
#include "device/HidConnection.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/UnfinishedWrites.h"

namespace vexa::cli {
namespace {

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

AttemptCause WriteCause(TransferStatus status, std::uint32_t code, const HidConnection& connection) {
  AttemptCause cause{"write", status, std::nullopt, {}};
  if (code != 0) cause.code = code;
  if (HasUnfinishedWrite(connection)) {
    cause.message = "the recorder never finished a cancelled write";
  } else if (status == TransferStatus::TimedOut) {
    cause.message = "the recorder did not take the report within " + std::to_string(connection.writeTimeoutMs) + " ms";
  } else if (connection.outputReportLength < 26) {
    cause.message = "the recorder's output report (" + std::to_string(connection.outputReportLength) +
                    " bytes) is too short for the record";
  } else if (code != 0) {
    cause.message = CauseWords(code);
  } else {
    cause.message = "the recorder did not take the whole report";
  }
  return cause;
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

AttemptResult ProgramRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                              const OperatorText& text, const std::function<void(const AttemptResult&)>& settled,
                              const std::atomic<bool>* stop) {
  AttemptResult result;
  result.serial = recorder.serial;
  result.port = recorder.port;
  // On the heap: a write the platform never gave back keeps it for good.
  auto owned = std::make_unique<HidConnection>();
  HidConnection& connection = *owned;
  PrepareHidConnection(connection);

  text("\r\nConnecting to VEXA ... ");
  const InventoryConnect connect = ConnectInventoryRecorder(hid, connection, inventory, recorder);
  if (connect.status != TransferStatus::Ok) {
    result.outcome = UpdateOutcome::ConnectFailed;
    result.cause = ConnectCause(connect);
    settled(result);
    text("failed.\r\n");
    return result;
  }
  text("passed.\r\n");
  // An interrupt during the search or the connect: nothing is written.
  if (stop != nullptr && stop->load()) {
    CloseRecorder(hid, connection);
    result.interrupted = true;
    return result;
  }
  text("Programming TORVA Version...");

  const PackageNumberRecord record = MakePackageNumberRecord();
  WriteDetail detail;
  const TransferStatus written = WritePayload(hid, connection, record.data(), record.size(), detail);
  const bool programmed = written == TransferStatus::Ok;
  if (!programmed) result.cause = WriteCause(written, detail.platformError, connection);
  result.write = AttemptWrite{inventory.interfaces[connect.interfaceIndex].path, written,
                              detail.refusedAtOnce, detail.platformError, HasUnfinishedWrite(connection)};
  result.outcome = programmed ? UpdateOutcome::Programmed : UpdateOutcome::WriteFailed;

  if (!programmed) {
    // Said before closing: the close waits for a write the platform has not
    // given back, and a hidraw write to a USB recorder that does not take the
    // report stays in the kernel for the USB timeout (5 s), past any signal.
    settled(result);
    text("failed.\r\n");
  }
  CloseRecorder(hid, connection);
  if (HasUnfinishedWrite(connection)) KeepForProcessLife(std::move(owned));
  if (programmed) {
    settled(result);
    text("passed.\r\n");
    text("The update operation was successful!\r\nPlease power cycle the device.\r\n");
  }
  return result;
}

}  // namespace vexa::cli
