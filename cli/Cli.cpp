/*
 * Runs one command line from its arguments to its exit code. The options are parsed first; a
 * command that uses no devices then runs at once with an empty set, while the others get their log
 * opened, their recording path tried and their devices opened, in that order, before they run.
 * Failures on the way return early with their own code, and a finished command passes through
 * Finish, which checks that its output was written.
 */
#include "cli/Cli.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Commands.h"
#include "cli/DeviceSource.h"
#include "cli/Options.h"
#include "cli/PlatformServices.h"
#include "cli/Run.h"
#include "cli/Terminal.h"

namespace vexa::cli {
namespace {

int Finish(Terminal& terminal, const CliEnvironment& environment, int exitCode) {
  environment.out.flush();
  // Asked only after the flush, because a failed write of buffered output may not show before it.
  // A broken output replaces the command's own exit code, even one that reports a failure.
  if (terminal.OutputBroken()) {
    terminal.Error("the output could not be written (standard output closed, a broken pipe or a full disk)");
    return kExitOutputFailed;
  }
  return exitCode;
}

}  // namespace

int RunCli(int argc, const char* const* argv, const CliEnvironment& environment) {
  const ParseOutcome parsed = ParseOptions(argc, argv, environment.out, environment.err);
  if (!parsed.options) {
    // --help and --version are output like any other: one that cannot be written is 74.
    Terminal terminal(environment, false);
    return parsed.exitCode == kExitDone ? Finish(terminal, environment, kExitDone) : parsed.exitCode;
  }
  const Options& options = *parsed.options;
  Terminal terminal(environment, options.json);
  CliClock& clock = environment.clock != nullptr ? *environment.clock : SystemClock();

  if (!options.command->usesDevices) {
    Devices none;
    Run run{options, environment, none, terminal, clock, nullptr};
    return Finish(terminal, environment, options.command->run(run));
  }

  // Files first: a log that cannot be kept stops the command before any
  // device is touched.
  std::unique_ptr<AppendOnlyFile> auditLog;
  if (options.logFile) {
    std::string reason;
    auditLog = OpenAppendOnly(*options.logFile, reason);
    if (auditLog == nullptr) {
      terminal.Error("cannot open the log " + *options.logFile + " for appending: " + reason);
      return kExitCannotCreate;
    }
  }

  // The recording is written only after the command has run, so its path is tried now, while
  // stopping costs nothing.
  if (options.recordFile) {
    std::string reason;
    if (!CanCreateFile(*options.recordFile, reason)) {
      terminal.Error("cannot create the recording " + *options.recordFile + ": " + reason);
      return kExitCannotCreate;
    }
  }

  std::string problem;
  std::optional<Devices> devices = OpenDevices(options, environment, clock, problem);
  if (!devices) {
    environment.err << "vexa-update: " << problem << "\nRun 'vexa-update --help' for the commands and options.\n";
    return kExitUsage;
  }

  // Run gets a bare pointer to the log, null without a log file; auditLog owns it and outlives the
  // command.
  Run run{options, environment, *devices, terminal, clock, auditLog.get()};
  const int exitCode = options.command->run(run);
  // Written whatever exit code the command gave, so a failed run leaves its recording too.
  if (options.recordFile) {
    std::string reason;
    if (!WriteWholeFile(*options.recordFile, devices->recording(), reason)) {
      terminal.Error("cannot write the recording " + *options.recordFile + ": " + reason);
      return kExitCannotCreate;
    }
  }
  return Finish(terminal, environment, exitCode);
}

}  // namespace vexa::cli
