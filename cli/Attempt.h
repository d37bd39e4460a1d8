#pragma once
// One programming attempt of the command line, from holding the recorder's
// interface to what the attempt leaves behind. It reads top-down in
// Attempt.cpp:
//
//   ProgramAndRecord      holds the recorder's interface, then
//   ProgramHeldAndRecord  programs it (ProgramHeld) and records the attempt:
//                         the audit log's line as soon as it is settled,
//                         before the verdict shows; then the cause on the
//                         error stream, the write kept for --record, the
//                         attempt's JSON;
//   ProgramHeld           the shared programming run (RunProgramming),
//                         whose connect step is to the held interface, and
//                         the causes in words when it failed.

#include <atomic>
#include <functional>

#include "cli/AttemptResult.h"
#include "cli/Clock.h"
#include "cli/Run.h"
#include "cli/Terminal.h"
#include "device/HidPlatform.h"
#include "device/RecorderInventory.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/ProgrammingRun.h"

namespace vexa::cli {

// The output report the record goes out in: its header and the record; a
// recorder's interface takes the report when its output reports are this long.
inline constexpr std::size_t kRecordReportBytes = kFrameHeaderBytes + kPackageNumberRecordSize;

// A recorder's interface held exclusively for one attempt, so that the
// attempt is its one writer. It is taken where the searches run, so that this
// command's own search never meets its hold, and then programmed on any
// thread. Closed when it goes, unless the attempt took it over.
class HeldRecorder {
 public:
  HeldRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder, CliClock& clock);
  ~HeldRecorder();
  HeldRecorder(HeldRecorder&& other) noexcept;
  HeldRecorder& operator=(HeldRecorder&&) = delete;
  HeldRecorder(const HeldRecorder&) = delete;
  HeldRecorder& operator=(const HeldRecorder&) = delete;

  // Another program holds it: no attempt can be made now.
  bool InUse() const { return claim_.connect.status == TransferStatus::InUse; }
  const InventoryRecorder& recorder() const { return *recorder_; }

 private:
  friend AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text,
                                   const std::function<void(const AttemptResult&)>& settled, CliClock& clock,
                                   const std::atomic<bool>* stop);
  HidPlatform* hid_;
  const Inventory* inventory_;
  const InventoryRecorder* recorder_;
  InventoryClaim claim_;
  CliClock::Steady::time_point claimedFrom_;
};

// Programs `recorder` of `inventory` and records the attempt; its JSON object
// (program, program --each) in attemptJson.
AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson);

// The same for a recorder held already, with its operator text going to
// `text`; safe to run for several recorders at once. What the attempts share
// (the log, --record's writes) is taken under run.attemptsMutex.
AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson);

// Programs a held recorder and records nothing. A recorder another program
// holds gives `inUse` at once, and nothing else happens. Otherwise it prints
// the operator lines; `settled` is called with the result once it is known
// and before its verdict is printed, and once more, with programmedLate set,
// when a failed write the platform still held goes out whole after all
// (waited for before the connection closes). When `stop` is set once the
// connection is made, it is closed without a write: the result is NotRun and
// `interrupted`. `clock` times the stages. The inventory the recorder came
// from must outlive the call.
AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text,
                          const std::function<void(const AttemptResult&)>& settled, CliClock& clock,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace vexa::cli
