/*
 * Takes a single inventory, has Assess judge it, and prints both as one JSON line or as text with
 * a block per interface and a closing verdict. The exit code comes from the verdict alone, so it
 * is the same in both forms.
 */
#include "cli/Commands.h"

#include "cli/DeviceText.h"
#include "cli/Diagnosis.h"
#include "cli/ErrorWords.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Run.h"
#include "device/Recorder.h"

namespace vexa::cli {
namespace {

// Each early return ends the block where further facts would mean nothing: an interface that names
// no recorder gets no open state, and one that did not open as a recorder gets no serial number or
// report lengths.
std::string InterfaceText(const InventoryInterface& entry) {
  std::string text = "  #" + std::to_string(entry.memberIndex) + "  " + UsbIdText(entry.vendorId) + ":" +
                     UsbIdText(entry.productId) + "  " + ShowPathForTerminal(entry.path) + "\n";
  // The node is shown only where it adds something to the path.
  if (!entry.node.empty() && entry.node != entry.path) text += "        node " + ShowPathForTerminal(entry.node) + "\n";
  if (entry.memberIndex >= kDialogExaminedInterfaces) {
    // The 128 is written out here while the test uses the constant, so the two must be changed
    // together.
    text += "        beyond the first 128 interfaces: the dialog program never examines it\n";
  }
  if (!entry.namesRecorder) return text;
  text += "        VEXA recorder interface; shared open: ";
  switch (entry.open) {
    case InventoryInterface::Open::Ok: text += "ok"; break;
    case InventoryInterface::Open::NotRecorder: text += "opened, but its attributes name another device"; break;
    case InventoryInterface::Open::Failed:
      text += OpenStateWords(entry.openFailure) + PlatformSuffix(entry.openError);
      break;
    case InventoryInterface::Open::NotTried: text += "not tried"; break;
    case InventoryInterface::Open::NotExamined: text += "not examined (another station's port)"; break;
  }
  text += "\n";
  if (!entry.port.empty()) text += "        port " + entry.port + "\n";
  if (entry.open != InventoryInterface::Open::Ok) return text;
  // Three cases are kept apart: no value means the read failed, an empty one means the recorder
  // has no serial number, and anything else is shown.
  text += "        serial number: " +
          (entry.serial ? (entry.serial->empty() ? std::string("(none)") : Shown(*entry.serial))
                        : std::string("could not be read")) +
          "\n";
  text += "        report lengths: " +
          (entry.reportLengths ? "input " + std::to_string(entry.reportLengths->input) + ", output " +
                                     std::to_string(entry.reportLengths->output) + " bytes"
                               : std::string("could not be read")) +
          "\n";
  return text;
}

int RunDiagnose(Run& run) {
  const Inventory inventory = run.Take();
  // Leaves before the assessment, so an interrupted search yields no verdict and prints nothing.
  if (inventory.interrupted) return kExitInterrupted;
  const Assessment assessment = Assess(inventory);
  if (run.terminal.json()) {
    run.terminal.JsonLine(DiagnosisJson(inventory, assessment));
  } else {
    // An empty list and a list the system did not give both count 0 interfaces; the note in
    // brackets tells them apart.
    std::string text = std::to_string(inventory.interfaces.size()) + " HID interface" +
                       (inventory.interfaces.size() == 1 ? "" : "s") + " present" +
                       (inventory.enumerated ? "" : " (the system gave no list of HID interfaces)") + ":\n";
    for (const InventoryInterface& entry : inventory.interfaces) text += InterfaceText(entry);
    text += "\nVerdict: " + std::string(VerdictName(assessment.verdict));
    if (assessment.verdict == Verdict::Ready) {
      text += ", " + std::to_string(assessment.recorders) + (assessment.recorders == 1 ? " recorder" : " recorders") +
              " ready to program";
    }
    text += ".\n";
    if (assessment.hint) text += "What to do: " + *assessment.hint + ".\n";
    run.terminal.Result(text);
  }
  // Absent has its own exit code, so a script can tell "nothing plugged in" from "found but
  // unusable". The return after the switch treats a value outside the enum as a failure.
  switch (assessment.verdict) {
    case Verdict::Ready: return kExitDone;
    case Verdict::Absent: return kExitNothingFound;
    case Verdict::Unusable: return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace

// RunDiagnose is local to this file; the command line reaches it through the pointer in this
// entry.
CommandEntry DiagnoseCommand() {
  return {"diagnose",
          "Show every HID interface as a search sees it, then whether a recorder is ready and, if not, why and what "
          "to do; touches nothing",
          NoOptions, NothingRefused, RunDiagnose};
}

}  // namespace vexa::cli
