/*
 * Prints the search line in two pieces, the opening words before the devices are read and the
 * verdict after. The inventory goes back to the caller in every case, interrupted or empty too.
 */
#include "cli/Search.h"

#include "cli/DeviceText.h"
#include "programming/OperatorLines.h"

namespace vexa::cli {

Inventory Search(Run& run, const RecorderChoice& choice) {
  run.terminal.Operator(kSearchingLine);
  Inventory inventory = run.Take();
  if (inventory.interrupted) {
    run.terminal.Operator("interrupted.\r\n");
    return inventory;
  }
  if (inventory.recorders.empty()) {
    run.terminal.Operator(kNotFoundVerdict);
    return inventory;
  }
  const RecorderList matches = choice.Matches(inventory);
  // An empty list has returned above, so front() has a recorder to give.
  const InventoryRecorder& named = matches.empty() ? inventory.recorders.front() : *matches.front();
  run.terminal.Operator(FoundVerdict(Shown(named.serial)));
  // While the readings differ, matches is empty too, but "not among" would be the wrong reason.
  if (choice.Given() && matches.empty() && !choice.ReadingsDiffer(inventory)) {
    run.terminal.Operator(choice.Described() + " is not among the recorders found.\r\n");
  }
  return inventory;
}

}  // namespace vexa::cli
