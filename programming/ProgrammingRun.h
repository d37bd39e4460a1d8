#pragma once
// One programming of a recorder, the same for the dialog and the command
// line: prepare a connection, connect, write the package-number record,
// close, and keep what the platform still holds. Only the connect step (how
// the recorder is found) and where the operator's lines go differ.

#include <atomic>
#include <cstdint>
#include <functional>

#include "device/HidConnection.h"
#include "device/HidPlatform.h"
#include "device/TransferStatus.h"
#include "programming/OutputReportWriter.h"

namespace vexa {

// How a programming ended, for callers that need more than its lines.
enum class UpdateOutcome {
  NotRun,
  ConnectFailed,
  WriteFailed,
  Programmed,
};

// What a run did, as far as it got.
struct ProgrammingResult {
  UpdateOutcome outcome = UpdateOutcome::NotRun;
  bool interrupted = false;  // stopped after connecting, before any write
  bool wrote = false;        // a write was made; the fields below tell how it went
  TransferStatus written = TransferStatus::Ok;
  WriteDetail writeDetail;
  bool unfinishedWrite = false;  // the platform never gave a cancelled write back
  // The connection's own figures, for callers that explain a failed write.
  std::uint16_t outputReportLength = 0;
  std::uint32_t writeTimeoutMs = 0;
};

// Finds the recorder and opens it into the prepared connection.
using ConnectStep = std::function<TransferStatus(HidConnection& connection)>;

// The operator's text, each piece as the dialog's pane receives it (the
// dialog's pane is an app/LogSink; the command line prints it).
using OperatorText = std::function<void(const char* text)>;

// Where the operator's lines (programming/OperatorLines.h) go.
struct OperatorSink {
  OperatorText say;
  // Optional: called once the outcome is known, before its verdict is said.
  std::function<void(const ProgrammingResult& result)> settled;
  // Optional: a write said failed while the platform still held it (cancelled,
  // not given back) is waited for, at most kLateWriteWaitMs or until `stop`,
  // before the connection closes, and called with whether the whole report
  // went out after all; called with true at once for one that went out whole
  // while it was being cancelled. Without it the run closes at once, as the
  // dialog does, whose verdict on a write given up stays "failed".
  std::function<void(bool programmed)> lateOutcome = nullptr;
  // A success is settled and said before the connection closes rather than
  // after, as the dialog says it: on Linux closing a hidraw node waits while
  // any other node's write is inside the kernel (hidraw's table lock), and a
  // recorder that took its record is not to wait for another's.
  bool successBeforeClose = false;
};

// How long a write the platform still holds after its verdict may take: a
// USB recorder's report stays in the Linux kernel for the USB timeout (5 s
// from the write).
inline constexpr std::uint32_t kLateWriteWaitMs = 5000;

// Runs one programming. A failed stage is settled and said at once, before
// the connection closes: closing waits for a write the platform still holds.
// A success is said once the connection has closed (unless the sink asks for
// it before). When `stop` is set once
// the connection is made, it is closed without a write (interrupted).
ProgrammingResult RunProgramming(HidPlatform& hid, const ConnectStep& connect, const OperatorSink& sink,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace vexa
