#pragma once
// One programming attempt of the command line, from holding the recorder's
// interface to what the attempt leaves behind. It reads top-down in
// Attempt.cpp:
//
//   ProgramAndRecord      holds the recorder's interface, then
//   ProgramHeldAndRecord  programs it and records the attempt: ProgramHeld
//                         makes the attempt up to its verdict; the log's
//                         line is written as soon as it is settled, then the
//                         verdict shows; a write the platform still holds is
//                         awaited (AwaitLateOutcome) and its late outcome
//                         logged and told; then the cause on the error
//                         stream and the attempt's JSON.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cli/AttemptResult.h"
#include "cli/Clock.h"
#include "cli/Run.h"
#include "cli/Terminal.h"
#include "device/HidDevices.h"
#include "device/RecorderInventory.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/ProgrammingRun.h"

namespace vexa::cli {

// The output report the record goes out in: its header and the record; a
// recorder's interface takes the report when its output reports are this long.
inline constexpr std::size_t kRecordReportBytes = kFrameHeaderBytes + kPackageNumberRecordSize;

// Whether the attempt is to write nothing more (an interrupt; program
// --each: a log that stopped taking lines too). Empty: never.
using StopAsked = std::function<bool()>;

// What the caller knows of an attempt as it begins.
struct AttemptStart {
  std::int64_t searchMs = 0;           // how long the search that listed the recorder took
  std::optional<std::int64_t> waitMs;  // from that search's end to the hold (program --each)
  StopAsked stop{};                    // as ProgramHeld's; empty: the interrupt
};

// A recorder's interface held exclusively for one attempt, so that the
// attempt is its one writer. It is taken where the searches run, so that this
// command's own search never meets its hold, and then programmed on any
// thread. Closed when it goes (a write the platform still holds is waited
// for then).
class HeldRecorder {
 public:
  HeldRecorder(HidDevices& devices, const Inventory& inventory, const InventoryRecorder& recorder, CliClock& clock);
  HeldRecorder(HeldRecorder&&) noexcept = default;
  HeldRecorder& operator=(HeldRecorder&&) = delete;

  // Another program holds it: no attempt can be made now.
  bool InUse() const { return !claim_.device && claim_.failure == OpenFailure::InUse; }
  const InventoryRecorder& recorder() const { return *recorder_; }

 private:
  friend AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text, CliClock& clock,
                                   const StopAsked& stop);
  friend bool AwaitLateOutcome(HeldRecorder& held);
  friend void Release(HeldRecorder& held);
  friend AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson,
                                            const AttemptStart& start);
  // The path of the interface held; empty when none is.
  std::string Path() const;

  const Inventory* inventory_;
  const InventoryRecorder* recorder_;
  CliClock::Steady::time_point claimedFrom_;  // the claim's time counts as the connect's
  InventoryClaim claim_;
  std::optional<HidWriteOutcome> written_;  // the write made, once made
};

// Programs `recorder` of `inventory` and records the attempt; its JSON object
// (program, program --each) in attemptJson.
AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson);

// The same for a recorder held already, with its operator text going to
// `text`; safe to run for several recorders at once. What the attempts share
// (the log) is taken under run.attemptsMutex. The held recorder is released
// before it returns.
AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson,
                                   const AttemptStart& start);

// Makes the attempt on a held recorder up to its verdict, which the caller
// says (SayVerdict) once it has recorded the result. A recorder another
// program holds gives `inUse` at once, and nothing is said. When `stop` says
// so once the connection is made, nothing is written: the result is NotRun
// and `interrupted`. `clock` times the stages. The inventory the recorder
// came from must outlive the held recorder.
AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text, CliClock& clock, const StopAsked& stop = {});

// The verdict of a settled attempt, as the dialog's pane shows it: "failed."
// or "passed." with what the operator does next.
void SayVerdict(const OperatorText& text, const AttemptResult& result);

// For a failed write the platform still held: waits, at most kLateWriteWaitMs,
// for it to end; true when the whole report went out after all. False at
// once for any other attempt. An interrupt does not cut the wait short: the
// close would wait for the write anyway, and what became of it is recorded.
bool AwaitLateOutcome(HeldRecorder& held);

// Closes the held interface (waiting for a write the platform still holds).
void Release(HeldRecorder& held);

}  // namespace vexa::cli
