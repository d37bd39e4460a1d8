/*
 * Takes a single inventory and reports it in one of two forms: a JSON line, or text with a line
 * for each recorder. A hint about an empty result goes to the error output in text mode but inside
 * the JSON object otherwise. The exit code tells found from not found in both forms.
 */
#include "cli/Commands.h"

#include "cli/DeviceText.h"
#include "cli/Diagnosis.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Run.h"

namespace vexa::cli {
namespace {

int RunList(Run& run) {
  const Inventory inventory = run.Take();
  if (inventory.interrupted) return kExitInterrupted;
  const std::size_t found = inventory.recorders.size();
  const std::optional<std::string> hint = HintWhenNothingFound(inventory);
  if (hint && !run.terminal.json()) run.terminal.Error(*hint);
  if (run.terminal.json()) {
    Json result = ListingJson(inventory);
    if (hint) result["hint"] = *hint;
    run.terminal.JsonLine(result);
  } else if (found == 0) {
    run.terminal.Result("No VEXA recorder found.\n");
  } else {
    std::string text = std::to_string(found) + (found == 1 ? " VEXA recorder found:\n" : " VEXA recorders found:\n");
    for (const InventoryRecorder& recorder : inventory.recorders) {
      // A missing serial number is spelled out, while a missing port just drops its parenthesis.
      text += "  " + (recorder.serial.empty() ? std::string("(no serial number)") : Shown(recorder.serial)) +
              (recorder.port.empty() ? std::string() : "  (port " + recorder.port + ")") + "\n";
    }
    run.terminal.Result(text);
  }
  return found != 0 ? kExitDone : kExitNothingFound;
}

}  // namespace

CommandEntry ListCommand() {
  return {"list", "Search once and list every recorder present, with its serial number and port", NoOptions,
          NothingRefused, RunList};
}

}  // namespace vexa::cli
