#include "cli/commands/Watch.h"

#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Run.h"
#include "cli/Search.h"

namespace vexa::cli {
namespace {

void AddWatchOptions(CLI::App& watch, Options& options) {
  AddCountOption(watch, options, "Stop after N searches (default: until interrupted)");
  AddIntervalOption(watch, options, 2);
}

// Watching ends after its count or when interrupted; both are a normal end.
int RunWatch(Run& run) {
  for (unsigned searches = 0;;) {
    const auto started = run.clock.Now();
    const Inventory inventory = Search(run, RecorderChoice{});
    if (inventory.interrupted) break;
    if (run.terminal.json()) {
      run.terminal.JsonLine(ListingJson(inventory));
    }
    if (run.terminal.OutputBroken()) break;
    if (run.options.count != 0 && ++searches >= run.options.count) break;
    run.clock.SleepUntil(started + run.Interval(2), run.environment.interrupted);
    if (run.Interrupted()) break;
  }
  return kExitDone;
}

}  // namespace

CommandEntry WatchCommand() {
  return {"watch", "Search again and again, printing each search's line", AddWatchOptions, NothingRefused, RunWatch};
}

}  // namespace vexa::cli
