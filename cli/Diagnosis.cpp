/*
 * Judges an inventory that a search has already taken and puts the likely cause and its remedy
 * into words; it opens no device itself. Assess always gives a verdict, while HintWhenNothingFound
 * speaks only for some failures. Both pick the cause through MostTellingHint, which ranks the
 * interfaces, and FailureHint, which words the one chosen.
 */
#include "cli/Diagnosis.h"

#include "cli/ErrorWords.h"

namespace vexa::cli {
namespace {

constexpr char kUdevHint[] =
    "this user may not open the recorder's hidraw node: install the udev rule 70-vexa-recorder.rules "
    "(sudo cp 70-vexa-recorder.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger, "
    "or install the vexa-update package), then unplug and replug the recorder; root is not needed after that";
constexpr char kAccessHint[] =
    "the system denies this user access to the recorder: run as a user allowed to use HID devices, "
    "or ask the administrator";
constexpr char kHeldHint[] =
    "another program holds the recorder: close the other program (another VEXA tool, a HID utility), then try again";
constexpr char kAbsentHint[] =
    "no HID interface names the recorder (11b7:2011): connect it, or try another cable or USB port";

bool IsRecorderInterface(const InventoryInterface& entry) { return entry.namesRecorder; }

bool FailedFor(const InventoryInterface& entry, OpenFailure failure) {
  // The failure reason counts only when the open failed, so the state is tested first.
  return entry.open == InventoryInterface::Open::Failed && entry.openFailure == failure;
}

bool DeniedAccess(const InventoryInterface& entry) { return FailedFor(entry, OpenFailure::Refused); }
bool HeldByAnother(const InventoryInterface& entry) { return FailedFor(entry, OpenFailure::InUse); }

// The order matters: a refusal and a hold are failed opens too, and must be caught before the
// general wording for a failed open. A refused interface with a node gets the udev advice, one
// without a node the general access advice. The result is empty for a state that no branch covers.
std::string FailureHint(const InventoryInterface& entry) {
  if (DeniedAccess(entry)) return entry.node.empty() ? kAccessHint : kUdevHint;
  if (HeldByAnother(entry)) return kHeldHint;
  if (entry.open == InventoryInterface::Open::Failed) {
    return "the recorder's interface could not be opened (" + OpenStateWords(entry.openFailure) +
           (entry.openError ? ", " + PlatformWords(*entry.openError) : std::string()) + "): unplug and replug it";
  }
  if (entry.open == InventoryInterface::Open::NotRecorder) {
    return "an interface whose path names the recorder reports other USB ids: it is not a VEXA recorder";
  }
  if (entry.open == InventoryInterface::Open::Ok && !entry.serial) {
    return "the recorder's serial number could not be read: unplug and replug it; if that does not help, the "
           "recorder may need service";
  }
  return {};
}

// The most telling cause among the recorder's interfaces: a refusal the
// user can fix first, then a hold, then anything else.
std::optional<std::string> MostTellingHint(const Inventory& inventory, bool includeHeld) {
  const InventoryInterface* denied = nullptr;
  const InventoryInterface* held = nullptr;
  const InventoryInterface* other = nullptr;
  for (const InventoryInterface& entry : inventory.interfaces) {
    // Usable interfaces, and those that do not name the recorder, explain nothing about a failure.
    if (!IsRecorderInterface(entry) || entry.Usable()) continue;
    // The first interface of each kind is kept, in inventory order; later ones of that kind change
    // nothing.
    if (DeniedAccess(entry))
      denied = denied ? denied : &entry;
    else if (HeldByAnother(entry))
      held = held ? held : &entry;
    else
      other = other ? other : &entry;
  }
  if (denied) return FailureHint(*denied);
  // With includeHeld false a hold is passed over, and an interface with another problem may still
  // supply the hint.
  if (held && includeHeld) return FailureHint(*held);
  if (other) return FailureHint(*other);
  return std::nullopt;
}

}  // namespace

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ready: return "ready";
    case Verdict::Absent: return "absent";
    case Verdict::Unusable: return "unusable";
  }
  return "absent";
}

// One listed recorder is enough for Ready, with no hint, even if another interface was refused.
// Without one, the verdict depends on whether any interface names the recorder at all: none means
// Absent, otherwise Unusable with the most telling cause.
Assessment Assess(const Inventory& inventory) {
  Assessment assessment;
  assessment.recorders = inventory.recorders.size();
  bool anyRecorderInterface = false;
  for (const InventoryInterface& entry : inventory.interfaces) anyRecorderInterface |= IsRecorderInterface(entry);
  if (assessment.recorders != 0) {
    assessment.verdict = Verdict::Ready;
  } else if (!anyRecorderInterface) {
    assessment.verdict = Verdict::Absent;
    assessment.hint = kAbsentHint;
  } else {
    assessment.verdict = Verdict::Unusable;
    assessment.hint = MostTellingHint(inventory, true);
  }
  return assessment;
}

// Quieter than Assess: it answers only if some recorder interface failed to open for a reason
// other than a hold. A recorder that is merely held gives nothing here, though Assess has a hint
// for it; one held and one refused give the hint for the refusal. An absent recorder gives nothing
// either.
std::optional<std::string> HintWhenNothingFound(const Inventory& inventory) {
  if (!inventory.recorders.empty()) return std::nullopt;
  for (const InventoryInterface& entry : inventory.interfaces) {
    if (!IsRecorderInterface(entry) || entry.Usable()) continue;
    if (entry.open == InventoryInterface::Open::Failed && !HeldByAnother(entry)) {
      return MostTellingHint(inventory, false);
    }
  }
  return std::nullopt;
}

}  // namespace vexa::cli
