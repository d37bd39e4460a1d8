/*
 * Wraps a set of HID devices and notes what passes through, so that a recording can be made of it
 * afterwards. Enumerate keeps the inventory of the last completed search, and OpenExclusive wraps
 * an opened device so that its write outcomes are reported back under the interface's path.
 * Document then joins the two by path and hands them to WriteRecording. One mutex guards the
 * search and the writes; calls to the wrapped devices are made without it, so a slow device does
 * not hold up the others.
 */
#include "device/sim/RecordingDevices.h"

#include <utility>

namespace vexa::sim {
namespace {

// The order of the tests decides: a write the platform still holds is Stuck whatever its verdict,
// and one sent while stopping is Late even when the verdict says it timed out.
RecordedWrite RecordedWriteOf(const HidWriteOutcome& outcome) {
  using Outcome = RecordedWrite::Outcome;
  const Outcome recorded = outcome.stillHeld                             ? Outcome::Stuck
                           : outcome.sentWhileStopping                   ? Outcome::Late
                           : outcome.verdict == WriteVerdict::Written    ? Outcome::Completed
                           : outcome.verdict == WriteVerdict::TimedOut   ? Outcome::TimedOut
                           : outcome.refusedAtOnce                       ? Outcome::Refused
                                                                         : Outcome::Failed;
  // Only a positive code is kept; a negative one would turn into a huge number in the cast.
  const auto code = outcome.error && outcome.error->code > 0 ? static_cast<std::uint32_t>(outcome.error->code) : 0u;
  return {recorded, code};
}

// An opened interface whose writes the recording hears of.
class RecordedOpen final : public OpenedHid {
 public:
  // Keeps a reference to the recording, which must therefore outlive the opened device.
  RecordedOpen(std::unique_ptr<OpenedHid> inner, std::string path, RecordingDevices& recording)
      : inner_(std::move(inner)), path_(std::move(path)), recording_(recording) {}

  HidWriteOutcome Write(const std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) override {
    const HidWriteOutcome outcome = inner_->Write(report, timeout);
    recording_.NoteWrite(path_, outcome);
    return outcome;
  }
  std::optional<bool> AwaitLateOutcome(std::chrono::milliseconds wait) override {
    const std::optional<bool> late = inner_->AwaitLateOutcome(wait);
    // Nothing is noted while the late outcome is still unknown, so the entry made by Write stands.
    if (late) recording_.NoteLateOutcome(path_, *late);
    return late;
  }

 private:
  std::unique_ptr<OpenedHid> inner_;
  const std::string path_;
  RecordingDevices& recording_;
};

}  // namespace

RecordingDevices::RecordingDevices(std::unique_ptr<HidDevices> inner) : inner_(std::move(inner)) {}

RecordingDevices::~RecordingDevices() = default;

// An interrupted search is no search: the one before it stays the last.
HidEnumeration RecordingDevices::Enumerate(const std::atomic<bool>* stop, const PortChoice& examined) {
  HidEnumeration enumeration = inner_->Enumerate(stop, examined);
  if (!enumeration.interrupted) {
    // The inventory is built before the lock is taken, which then covers only the move.
    Inventory seen = InventoryOf(enumeration);
    const std::lock_guard lock(mutex_);
    lastSearch_ = std::move(seen);
  }
  return enumeration;
}

HidOpenResult RecordingDevices::OpenExclusive(const HidInterfaceFacts& facts) {
  HidOpenResult opened = inner_->OpenExclusive(facts);
  // The path is the key under which the writes are noted, so it has to be the one the search
  // listed. A failed open is passed on as it came.
  if (opened.device) opened.device = std::make_unique<RecordedOpen>(std::move(opened.device), facts.path, *this);
  return opened;
}

void RecordingDevices::NoteWrite(const std::string& path, const HidWriteOutcome& outcome) {
  const std::lock_guard lock(mutex_);
  // A later write to the same path replaces the earlier one; the recording holds one write per
  // interface.
  writes_[path] = RecordedWriteOf(outcome);
}

// A write given back whole after all replays as one that completes late.
void RecordingDevices::NoteLateOutcome(const std::string& path, bool whole) {
  const std::lock_guard lock(mutex_);
  // Only the outcome changes: the error code noted with the write stays beside it.
  if (whole) writes_[path].outcome = RecordedWrite::Outcome::Late;
}

std::string RecordingDevices::Document() const {
  const std::lock_guard lock(mutex_);
  const Inventory last = lastSearch_.value_or(Inventory{});
  std::map<std::uint32_t, RecordedWrite> byIndex;
  for (const InventoryInterface& entry : last.interfaces) {
    // Writes to paths the last search did not list are left out.
    if (auto write = writes_.find(entry.path); write != writes_.end()) byIndex[entry.memberIndex] = write->second;
  }
  return WriteRecording(last, byIndex);
}

}  // namespace vexa::sim
