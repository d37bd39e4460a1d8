#include "cli/commands/Bench.h"

#include <set>
#include <utility>

#include "cli/DeviceText.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Programming.h"
#include "cli/Run.h"
#include "cli/SearchRhythm.h"
#include "programming/OperatorLines.h"

namespace vexa::cli {
namespace {

// A bench of recorders: each one programmed once as it appears. One with a
// serial number is programmed once per run, told apart from others of the
// same serial number by its port (or, where the platform names none, by its
// first interface); one without, each time it appears after a search that
// did not list it (so a recorder power-cycled on the bench is programmed
// again). A failed attempt is not retried.
class BenchRound {
 public:
  bool Due(const Inventory& inventory, const InventoryRecorder& recorder) const {
    if (!recorder.serial.empty()) return attempted_.count(Identity(inventory, recorder)) == 0;
    return listedBefore_.count(PathOf(inventory, recorder)) == 0;
  }
  void Attempted(const Inventory& inventory, const InventoryRecorder& recorder) {
    if (!recorder.serial.empty()) attempted_.insert(Identity(inventory, recorder));
  }
  // After each search: what it listed is what the next one compares with.
  void Searched(const Inventory& inventory) {
    std::set<std::string> listed;
    for (const InventoryRecorder& recorder : inventory.recorders) {
      if (recorder.serial.empty()) listed.insert(PathOf(inventory, recorder));
    }
    listedBefore_ = std::move(listed);
  }

 private:
  static std::string PathOf(const Inventory& inventory, const InventoryRecorder& recorder) {
    return inventory.interfaces[recorder.interfaces.front()].path;
  }
  static std::pair<std::u16string, std::string> Identity(const Inventory& inventory,
                                                         const InventoryRecorder& recorder) {
    return {recorder.serial, recorder.port.empty() ? "path " + PathOf(inventory, recorder) : "port " + recorder.port};
  }
  std::set<std::pair<std::u16string, std::string>> attempted_;
  std::set<std::string> listedBefore_;
};

// The search's verdict on a bench: the first recorder, and how many more.
std::string FoundOnTheBench(const Inventory& inventory) {
  const std::size_t more = inventory.recorders.size() - 1;
  const std::string first = Shown(inventory.recorders.front().serial);
  return more == 0 ? FoundVerdict(first) : FoundVerdict(first + " and " + std::to_string(more) + " more");
}

constexpr const char* kSerialLessNote =
    "Recorders without a serial number cannot be told apart after a power cycle: one unplugged until a search "
    "misses it and plugged in again is programmed again.\r\n";

}  // namespace

int RunBench(Run& run) {
  run.terminal.Operator(kSerialLessNote);
  BenchRound round;
  unsigned attempts = 0, programmed = 0, failed = 0;
  std::vector<std::string> lastListed;
  bool firstSearch = true;
  const auto done = [&] { return run.options.count != 0 && attempts >= run.options.count; };
  SearchRhythm rhythm(run, kProgramPollingSeconds);
  while (!done() && !run.Interrupted() && !run.terminal.OutputBroken() && !run.auditFailed) {
    rhythm.SearchStarted();
    Inventory inventory = run.Take();
    if (inventory.interrupted) break;
    rhythm.SearchEnded(inventory);
    // A bench is searched often: the search line shows only when what is
    // listed changes.
    std::vector<std::string> listed = JsonSerials(inventory);
    if (firstSearch || listed != lastListed) {
      run.terminal.Operator(kSearchingLine);
      run.terminal.Operator(inventory.recorders.empty() ? std::string(kNotFoundVerdict) : FoundOnTheBench(inventory));
    }
    firstSearch = false;
    lastListed = std::move(listed);
    for (const InventoryRecorder& recorder : inventory.recorders) {
      if (done() || run.Interrupted() || run.auditFailed) break;
      if (!round.Due(inventory, recorder)) continue;
      Json attemptJson;
      const AttemptResult result = ProgramAndRecord(run, inventory, recorder, attemptJson);
      if (result.interrupted) break;
      round.Attempted(inventory, recorder);
      ++attempts;
      (result.outcome == UpdateOutcome::Programmed ? programmed : failed) += 1;
      if (run.terminal.json()) run.terminal.JsonLine(attemptJson);
    }
    round.Searched(inventory);
    if (done()) break;
    rhythm.WaitForNextSearch();
  }
  if (attempts == 0 && run.Interrupted()) {
    run.terminal.Error("interrupted");
    return kExitInterrupted;
  }
  if (run.terminal.json()) {
    run.terminal.JsonLine(Json{{"summary", {{"programmed", programmed}, {"failed", failed}}}});
  } else {
    // Attempts, not recorders: a serial-less recorder power-cycled on the
    // bench is programmed again and counts again.
    run.terminal.Result("\n" + std::to_string(programmed) + (programmed == 1 ? " programming, " : " programmings, ") +
                        std::to_string(failed) + " failed.\n");
  }
  if (run.auditFailed) return kExitOutputFailed;
  return failed == 0 ? kExitDone : kExitFailed;
}

}  // namespace vexa::cli
