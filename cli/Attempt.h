#pragma once
// One programming attempt of the command line: the shared programming run
// (programming/ProgrammingRun.h) with the command line's own connect step,
// to the chosen recorder through its own interfaces, and the causes in words
// when it failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/Clock.h"
#include "device/HidPlatform.h"
#include "device/RecorderInventory.h"
#include "device/TransferStatus.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "programming/ProgrammingRun.h"

namespace vexa::cli {

struct AttemptCause {
  const char* stage = "";  // "connect" or "write"
  TransferStatus status = TransferStatus::Ok;
  std::optional<std::uint32_t> code;  // the platform's error code, when one was seen
  std::string message;                // in words, for the operator
};

// What a write did to the interface it went to, for a recording.
struct AttemptWrite {
  std::string path;  // of the interface written to
  TransferStatus status = TransferStatus::Ok;
  bool refusedAtOnce = false;
  std::uint32_t platformError = 0;
  bool neverGivenBack = false;  // the platform never gave the cancelled write back
};

// How long each stage of an attempt took, in milliseconds; unset for a
// stage it did not reach.
struct StageTimes {
  std::optional<std::int64_t> search;  // the search that listed the recorder
  std::optional<std::int64_t> connect;
  std::optional<std::int64_t> write;
};

struct AttemptResult {
  std::u16string serial;
  std::string port;  // where the recorder is plugged in; empty when not known
  UpdateOutcome outcome = UpdateOutcome::NotRun;
  std::optional<AttemptCause> cause;  // set when it failed
  std::optional<AttemptWrite> write;  // set when a write was made
  bool interrupted = false;           // stopped after connecting, before any write
  // Another program (another vexa-update among them) holds the recorder: no
  // attempt was made, nothing was said or logged; try again later.
  bool inUse = false;
  // A write said failed that the platform gave back later, whole: the
  // recorder was programmed after all.
  bool programmedLate = false;
  StageTimes times;
};

// The output report the record goes out in: its header and the record; a
// recorder's interface takes the report when its output reports are this long.
inline constexpr std::size_t kRecordReportBytes = kFrameHeaderBytes + kPackageNumberRecordSize;

// A recorder's interface held exclusively for one attempt. It is taken where
// the searches run, so that this command's own search never meets its hold,
// and then programmed on any thread (ProgramHeld). Closed when it goes,
// unless an attempt took it over.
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

// Programs a held recorder, as ProgramRecorder below (a held one in use
// gives `inUse` at once). The inventory it came from must outlive the call.
AttemptResult ProgramHeld(HeldRecorder& held, const OperatorText& text,
                          const std::function<void(const AttemptResult&)>& settled, CliClock& clock,
                          const std::atomic<bool>* stop = nullptr);

// Runs one attempt as the recorder's one writer: its interface is first
// held exclusively; when another program holds it, the result is `inUse` and
// nothing else happens. Otherwise it prints the operator lines; `settled` is
// called with the result once it is known and before its verdict is printed
// (the audit log goes to disk there), and once more, with programmedLate
// set, when a failed write the platform still held goes out whole after all
// (waited for before the connection closes). When `stop` is set once the connection
// is made, it is closed without a write: the result is NotRun and
// `interrupted`. `clock` times the stages.
AttemptResult ProgramRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                              const OperatorText& text, const std::function<void(const AttemptResult&)>& settled,
                              CliClock& clock, const std::atomic<bool>* stop = nullptr);

// "programmed", "connect-failed", "write-failed".
const char* OutcomeName(UpdateOutcome outcome);
// The attempt's result as the log and JSON name it: OutcomeName, or
// "programmed-late".
const char* ResultName(const AttemptResult& result);
// Whether the recorder ended up programmed.
inline bool EndedProgrammed(const AttemptResult& result) {
  return result.outcome == UpdateOutcome::Programmed || result.programmedLate;
}

}  // namespace vexa::cli
