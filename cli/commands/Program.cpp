#include "cli/Commands.h"

#include "cli/DeviceText.h"
#include "cli/Diagnosis.h"
#include "cli/ErrorWords.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Attempt.h"
#include "cli/RecorderChoice.h"
#include "cli/Run.h"
#include "cli/SearchWaiter.h"
#include "device/SerialNumber.h"

namespace vexa::cli {
namespace {

using std::chrono::seconds;

void AddProgramOptions(CLI::App& program, Options& options) {
  program.add_option("--serial", options.serial, "Program the recorder with exactly this serial number")
      ->type_name("TEXT")
      ->check(CLI::Validator(
          [](const std::string& serial) -> std::string {
            // As typed, or as the output shows it: either may be the one meant.
            const auto shown = SerialUnitsFromArgument(serial);
            if (Utf16FromUtf8(serial).size() > kFullSerialUnits && (!shown || shown->size() > kFullSerialUnits)) {
              return "a serial number has at most " + std::to_string(kFullSerialUnits) + " characters";
            }
            return {};
          },
          "TEXT"));
  program
      .add_option("--port", options.ports,
                  "Program the recorder plugged into this USB port, as list shows it (e.g. 1-1.2); with --serial, "
                  "the one of that serial number there. With --each, repeatable: only recorders at these ports or "
                  "behind a hub plugged into one of them (several may be given as one list: 1-1,1-2)")
      ->type_name("PORT")
      ->delimiter(',')
      ->check(CLI::Validator(
          [](const std::string& port) -> std::string {
            if (port.empty()) return "a port cannot be empty";
            if (!IsKeptPort(port)) {
              return "no port is named so (at most " + std::to_string(kMaxPortBytes) +
                     " printable characters without spaces)";
            }
            return {};
          },
          "PORT"));
  program.add_option("--wait", options.waitSeconds, "Give up searching after SECONDS (default 30)")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");
  AddIntervalOption(program, options, kProgramPollingSeconds);
  program.add_flag("--each", options.each,
                   "Program every recorder that appears, until --count attempts or Ctrl-C: one with a serial number "
                   "once per run (and not when --log records it programmed), one without at each attachment");
  program.add_flag("--every-attachment", options.everyAttachment,
                   "With --each: program every recorder each time it is plugged in, whatever its serial number (new "
                   "units that share one factory serial number)");
  program.add_flag("--ignore-log", options.ignoreLog,
                   "With --each --log: program recorders again that the log already records as programmed");
  AddCountOption(program, options, "With --each: stop after N programming attempts");
  program.add_option("--log", options.logFile, "Append one JSON line per programming attempt to FILE")
      ->type_name("FILE");
  AddRecordPlaceOptions(program, options);
  program.add_flag("--lines", options.lines,
                   "With --each on a terminal: print lines as they happen instead of the station board");
  program.add_flag("!--no-bell", options.bell, "With --each: no bell from the station board when a programming fails");
  program.add_option("--target", options.target,
                     "With --each: the number of recorders to program; the station board counts down to it")
      ->check(WholeNumber(1, kMaxCount))
      ->type_name("N");
}

std::string ProgramRefusal(const CLI::App& program, const Options& options) {
  if (std::string refusal = RecordPlaceRefusal(program, options); !refusal.empty()) return refusal;
  if (options.each && program.count("--serial") != 0) {
    return "--each programs every recorder; it cannot be combined with --serial";
  }
  if (!options.each && options.ports.size() > 1) {
    return "program takes one --port; several are for --each";
  }
  if (!options.each && options.everyAttachment) {
    return "--every-attachment is for --each; program alone makes one attempt";
  }
  if (options.ignoreLog && (!options.each || !options.logFile)) {
    return "--ignore-log is for --each with --log, which reads the log before it programs";
  }
  if (options.each && program.count("--wait") != 0) {
    return "--each runs until --count attempts or Ctrl-C; it takes no --wait";
  }
  if (!options.each && (options.lines || !options.bell || options.target)) {
    return "--lines, --no-bell and --target are for --each and its station board";
  }
  if (!options.each && program.count("--count") != 0) {
    return "--count counts the attempts of --each; program alone makes one";
  }
  return {};
}

// Nothing listed within --wait: said in words or as JSON.
int NothingFound(Run& run, const RecorderChoice& choice, const std::optional<std::string>& hint) {
  // In JSON the serial field is present even when none was asked for, then as an empty string; the
  // port field is left out instead.
  const std::string serial = choice.typed.value_or(std::string());
  if (run.terminal.json()) {
    Json result{{"result", "not-found"}, {"serial", JsonSafe(serial)}};
    if (choice.port) result["port"] = JsonSafe(*choice.port);
    if (hint) result["hint"] = *hint;
    run.terminal.JsonLine(result);
  } else {
    const std::string asked = choice.typed ? " with serial number " + ShowForTerminal(JsonSafe(serial)) : "";
    const std::string at = choice.port ? " at port " + ShowForTerminal(JsonSafe(*choice.port)) : "";
    run.terminal.Result("\nNo VEXA recorder" + asked + at + " found within " + std::to_string(run.options.waitSeconds) +
                        " seconds.\n");
  }
  return kExitNothingFound;
}

// Whether another search can still come within --wait: one due by then, or,
// while announcements are listened to, one an announcement before then
// brings (searched at the latest when --wait ends).
enum class Next { Search, GiveUp, Interrupted };
Next WaitWithin(Run& run, SearchWaiter& waiter, CliClock::Steady::time_point giveUpAt) {
  if (run.terminal.OutputBroken()) return Next::GiveUp;
  const bool dueInTime = waiter.NextSearchAt() <= giveUpAt;
  if (!dueInTime && (!waiter.Listening() || run.clock.Now() >= giveUpAt)) return Next::GiveUp;
  switch (waiter.WaitForNextSearch(giveUpAt)) {
    case SearchWaiter::Wake::Interrupted: return Next::Interrupted;
    case SearchWaiter::Wake::SearchDue: return Next::Search;
    case SearchWaiter::Wake::Limit:
    case SearchWaiter::Wake::AttemptEnded: break;  // program's attempt runs here, never beside a wait
  }
  return waiter.AnnouncedSinceSearch() || waiter.RetryPending() ? Next::Search : Next::GiveUp;
}

// The recorder stayed held by another program until --wait ended: what a
// connect that met the hold says.
int StillInUse(Run& run, const AttemptResult& last) {
  // JSON mode gets the result line and the error text below; text mode gets the error text alone.
  if (run.terminal.json()) {
    Json result{{"result", "in-use"}, {"serial", JsonText(last.serial)}};
    if (!last.port.empty()) result["port"] = last.port;
    run.terminal.JsonLine(result);
  }
  run.terminal.Error("connect failed: " + OpenCauseWords(OpenFailure::InUse) + PlatformSuffix(last.inUseError));
  return kExitFailed;
}

// A recorder interface another program holds, so that no search can list
// its recorder, that may be the one asked for: any, when no serial number
// was asked for (its own cannot be read while it is held), at the port
// asked for, if one was. Empty when none is.
std::optional<AttemptResult> HeldAsAsked(const RecorderChoice& choice, const Inventory& inventory) {
  if (choice.typed) return std::nullopt;
  for (const InventoryInterface& entry : inventory.interfaces) {
    if (!entry.HeldByAnother()) continue;
    if (choice.port && entry.port != *choice.port) continue;
    AttemptResult held;
    held.port = entry.port;
    held.inUse = true;
    held.inUseError = entry.openError;
    return held;
  }
  return std::nullopt;
}

// Writes no JSON result, so in JSON mode the exit code is what tells a reader of standard output
// about the interrupt.
int InterruptedNothingProgrammed(Run& run) {
  run.terminal.Error("interrupted; nothing was programmed");
  return kExitInterrupted;
}

int RunProgramOne(Run& run) {
  const RecorderChoice choice = ChoiceOf(run.options);
  const auto giveUpAt = run.clock.Now() + seconds(run.options.waitSeconds);
  SearchWaiter waiter(run, kProgramPollingSeconds);
  std::optional<std::string> hint;     // said once, kept for the JSON result
  std::optional<AttemptResult> inUse;  // the recorder another program holds, while it does
  for (;;) {
    waiter.SearchStarted();
    const Inventory inventory = Search(run, choice);
    if (inventory.interrupted) break;
    waiter.SearchEnded(inventory);
    // A refusal just after an announcement may be udev's rule not applied
    // yet: said only once it stands.
    if (!hint && !waiter.RetryPending()) {
      hint = HintWhenNothingFound(inventory);
      if (hint && !run.terminal.json()) run.terminal.Error(*hint);
    }
    std::optional<std::string> refusal;
    const InventoryRecorder* recorder = Chosen(choice, inventory, refusal);
    if (refusal) {
      run.terminal.Error(*refusal);
      return kExitUsage;
    }
    if (recorder != nullptr) {
      if (run.Interrupted()) break;  // came during the search: nothing is connected
      Json attemptJson;
      const AttemptResult result = ProgramAndRecord(run, inventory, *recorder, attemptJson);
      if (result.interrupted) break;
      if (result.inUse) {
        // Another program writes it, or searches it: its hold ends soon.
        if (!inUse && !run.terminal.json()) {
          run.terminal.Error(Placed(*recorder) + " is in use by another program; trying again until --wait ends");
        }
        inUse = result;
        const Next next = WaitWithin(run, waiter, giveUpAt);
        if (next == Next::Interrupted) return InterruptedNothingProgrammed(run);
        if (next == Next::GiveUp) return StillInUse(run, *inUse);
        continue;
      }
      if (run.terminal.json()) run.terminal.JsonLine(attemptJson);
      if (run.auditFailed) return kExitOutputFailed;
      return EndedProgrammed(result) ? kExitDone : kExitFailed;
    }
    // A recorder held exclusively is not listed: while it was last seen
    // held, it is the one waited for.
    if (const auto held = HeldAsAsked(choice, inventory)) {
      if (!inUse && !run.terminal.json()) {
        run.terminal.Error((held->port.empty() ? std::string("a recorder") : "the recorder at port " + held->port) +
                           " is in use by another program; trying again until --wait ends");
      }
      inUse = held;
    }
    const Next next = WaitWithin(run, waiter, giveUpAt);
    if (next == Next::GiveUp) return inUse ? StillInUse(run, *inUse) : NothingFound(run, choice, hint);
    if (next == Next::Interrupted) break;
  }
  return InterruptedNothingProgrammed(run);
}

int RunProgramCommand(Run& run) { return run.options.each ? RunProgramEach(run) : RunProgramOne(run); }

}  // namespace

CommandEntry ProgramCommand() {
  return {"program",
          "Search until a recorder is present, program it and end; with --each, program every recorder that appears",
          AddProgramOptions, ProgramRefusal, RunProgramCommand};
}

}  // namespace vexa::cli
