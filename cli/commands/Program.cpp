#include "cli/commands/Program.h"

#include "cli/DeviceText.h"
#include "cli/Diagnosis.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/Programming.h"
#include "cli/RecorderChoice.h"
#include "cli/Run.h"
#include "cli/Search.h"
#include "cli/commands/Bench.h"

namespace vexa::cli {
namespace {

using std::chrono::seconds;

// A USB string descriptor holds at most 126 UTF-16 units.
constexpr std::size_t kFullSerialUnits = 126;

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
  program.add_option("--port", options.port,
                      "Program the recorder plugged into this USB port, as list shows it (e.g. 1-1.2); with --serial, "
                      "the one of that serial number there")
      ->type_name("PORT");
  program.add_option("--wait", options.waitSeconds, "Give up searching after SECONDS (default 30)")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");
  AddIntervalOption(program, options, 1);
  program.add_flag("--each", options.each,
                    "Program every recorder that appears, once each, until --count attempts or Ctrl-C");
  AddCountOption(program, options, "With --each: stop after N programming attempts");
  program.add_option("--log", options.logFile, "Append one JSON line per programming attempt to FILE")
      ->type_name("FILE");

}

std::string ProgramRefusal(const CLI::App& program, const Options& options) {
  if (options.each && program.count("--serial") != 0) {
    return "--each programs every recorder; it cannot be combined with --serial";
  }
  if (options.each && program.count("--port") != 0) {
    return "--each programs every recorder; it cannot be combined with --port";
  }
  if (options.each && program.count("--wait") != 0) {
    return "--each runs until --count attempts or Ctrl-C; it takes no --wait";
  }
  if (!options.each && program.count("--count") != 0) {
    return "--count counts the attempts of --each; program alone makes one";
  }
  return {};
}

int RunProgramOne(Run& run) {
  const RecorderChoice choice = ChoiceOf(run.options);
  const auto giveUpAt = run.clock.Now() + seconds(run.options.waitSeconds);
  std::optional<std::string> hint;  // said once, kept for the JSON result
  for (;;) {
    const auto started = run.clock.Now();
    const Inventory inventory = Search(run, choice);
    if (inventory.interrupted) break;
    if (!hint) {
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
      if (run.terminal.json()) run.terminal.JsonLine(attemptJson);
      if (run.auditFailed) return kExitOutputFailed;
      return result.outcome == UpdateOutcome::Programmed ? kExitDone : kExitFailed;
    }
    const auto next = started + run.Interval(1);
    if (next > giveUpAt || run.terminal.OutputBroken()) {
      const std::string serial = choice.typed.value_or(std::string());
      if (run.terminal.json()) {
        Json result{{"result", "not-found"}, {"serial", JsonSafe(serial)}};
        if (choice.port) result["port"] = JsonSafe(*choice.port);
        if (hint) result["hint"] = *hint;
        run.terminal.JsonLine(result);
      } else {
        const std::string asked = choice.typed ? " with serial number " + ShowForTerminal(JsonSafe(serial)) : "";
        const std::string at = choice.port ? " at port " + ShowForTerminal(JsonSafe(*choice.port)) : "";
        run.terminal.Result("\nNo VEXA recorder" + asked + at + " found within " +
                            std::to_string(run.options.waitSeconds) + " seconds.\n");
      }
      return kExitNothingFound;
    }
    run.clock.SleepUntil(next, run.environment.interrupted);
    if (run.Interrupted()) break;
  }
  run.terminal.Error("interrupted; nothing was programmed");
  return kExitInterrupted;
}

int RunProgramCommand(Run& run) { return run.options.each ? RunBench(run) : RunProgramOne(run); }

}  // namespace

CommandEntry ProgramCommand() {
  return {"program",
          "Search until a recorder is present, program it and end; with --each, program every recorder that appears",
          AddProgramOptions, ProgramRefusal, RunProgramCommand};
}

}  // namespace vexa::cli
