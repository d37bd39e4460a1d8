/*
 * Repeats an unrestricted search until the count is reached, an interrupt comes or the output
 * breaks, and ends with kExitDone in each case. Only the JSON listing is printed here.
 */
#include "cli/Commands.h"

#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/RecorderChoice.h"
#include "cli/Run.h"
#include "cli/SearchWaiter.h"

namespace vexa::cli {
namespace {

void AddWatchOptions(CLI::App& watch, Options& options) {
  AddCountOption(watch, options, "Stop after N searches (default: until interrupted)");
  AddIntervalOption(watch, options, kWatchPollingSeconds);
}

// Watching ends after its count or when interrupted; both are a normal end.
int RunWatch(Run& run) {
  SearchWaiter waiter(run, kWatchPollingSeconds);
  for (unsigned searches = 0;;) {
    waiter.SearchStarted();
    const Inventory inventory = Search(run, RecorderChoice{});
    if (inventory.interrupted) break;
    waiter.SearchEnded(inventory);
    if (run.terminal.json()) {
      run.terminal.JsonLine(ListingJson(inventory));
    }
    if (run.terminal.OutputBroken()) break;
    // A count of 0 means no limit, and the counter then stays untouched. With a count of 3, the
    // third search raises it to 3 and ends the loop before another wait.
    if (run.options.count != 0 && ++searches >= run.options.count) break;
    if (waiter.WaitForNextSearch() == SearchWaiter::Wake::Interrupted) break;
  }
  return kExitDone;
}

}  // namespace

CommandEntry WatchCommand() {
  return {"watch", "Search again and again, printing each search's line", AddWatchOptions, NothingRefused, RunWatch};
}

}  // namespace vexa::cli
