/*
 * Turns argv into Options, or into an exit code once help, the version or an error has been
 * printed. ParseOptions first takes the --simulate=SET arguments out of argv, then has CLI11 parse
 * the rest against the description from DescribeCommandLine, which writes straight into the local
 * Options. Last it finds the chosen command's entry and asks it whether the options go together.
 * The subcommands stand in the order of Commands(), and matching them up by index depends on that.
 */
#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

// "--simulate=SET" is the only way to give a set, so that a bare
// --simulate never takes the next word for one; the same for --record's file.
std::vector<std::string> ReversedArguments(int argc, const char* const* argv, Options& options, bool& simulate) {
  constexpr std::string_view kWithSet = "--simulate=";
  std::vector<std::string> arguments;
  // CLI11 parses a vector of arguments from its back, so they are collected last to first;
  // argv[0], the program's name, is left out.
  for (int i = argc - 1; i >= 1; --i) {
    std::string argument = argv[i];
    if (argument.rfind(kWithSet, 0) == 0) {
      // Walking backwards meets the last --simulate= first: of --simulate=a --simulate=b, b is
      // stored and a is then passed over.
      if (!options.simulatedSet) options.simulatedSet = argument.substr(kWithSet.size());  // the last one counts
      simulate = true;
      continue;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// Looks at the first word that does not begin with a dash; empty when that is a known command or
// when there is no such word.
std::string UnknownCommand(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;
    for (const CommandEntry& command : Commands()) {
      if (argument == command.name) return {};
    }
    return std::string(argument);
  }
  return {};
}

int UsageError(std::ostream& err, const std::string& message) {
  err << "vexa-update: " << message << "\nRun 'vexa-update --help' for the commands and options.\n";
  return kExitUsage;
}

// CLI11's own words, made plain where they name no option.
std::string Explain(const CLI::ParseError& error, int argc, const char* const* argv) {
  // Asked before CLI11's message is used, so that a mistyped command is named together with the
  // list of commands.
  const std::string unknown = UnknownCommand(argc, argv);
  if (!unknown.empty()) return "unknown command '" + unknown + "' (commands: " + CommandNames() + ")";
  std::string text = error.what();
  // Matches CLI11's English wording; a message worded otherwise is passed on as it is.
  if (text.find("A subcommand is required") != std::string::npos ||
      text.find("requires at least 1") != std::string::npos) {
    return "no command given (commands: " + CommandNames() + ")";
  }
  return text;
}

}  // namespace

// CLI11 keeps references to options and simulateFlag and writes to them while parsing, so both
// must outlive app's parse.
void DescribeCommandLine(CLI::App& app, Options& options, bool& simulateFlag, std::vector<CLI::App*>& subcommands) {
  app.name("vexa-update");
  app.description("Writes the package number " VEXA_PACKAGE_IDENTIFIER " (version " VEXA_VERSION_TEXT
                  ") to VEXA recorders (USB 11b7:2011).");
  app.set_version_flag("--version", "vexa-update " VEXA_VERSION_TEXT);
  app.footer(
      "Exit codes: 0 done (diagnose: ready), 1 a programming failed (diagnose: unusable), 2 no recorder found "
      "(diagnose: absent), 64 usage error, 73 a log or recording file cannot be created (report: a log cannot be "
      "read), 74 the output cannot be written, 130 interrupted.");
  app.add_flag(
      "--simulate", simulateFlag,
      "Work on a simulated bus instead of the real devices; --simulate=SET describes it (see docs/simulated-sets.md; "
      "without SET: one recorder, serial number SIM0001; --simulate=@FILE replays a --record file)");
  app.add_option("--record", options.recordFile,
                 "Save the devices as the command saw them in its last search, with what any write did, to FILE "
                 "(JSON; replay it with --simulate=@FILE)")
      ->type_name("FILE");
  app.add_flag("--json", options.json, "Print JSON instead of text (operator lines go to the error stream)");
  app.require_subcommand(1, 1);
  // Lets the program's own options follow the command, as in "list --json". Subcommands take this
  // setting over when they are added, so it has to come before the loop.
  app.fallthrough();

  for (const CommandEntry& command : Commands()) {
    subcommands.push_back(app.add_subcommand(command.name, command.help));
    command.addOptions(*subcommands.back(), options);
  }
}

ParseOutcome ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  bool simulate = false;
  std::vector<std::string> arguments = ReversedArguments(argc, argv, options, simulate);

  CLI::App app;
  bool simulateFlag = false;
  std::vector<CLI::App*> subcommands;
  DescribeCommandLine(app, options, simulateFlag, subcommands);

  // CallForHelp and CallForVersion derive from ParseError, so they are caught first; otherwise
  // asking for help would end as a usage error.
  try {
    app.parse(std::move(arguments));
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    return {std::nullopt, UsageError(err, Explain(e, argc, argv))};
  }
  if (simulateFlag) simulate = true;
  // A bare --simulate becomes the empty set, which stands for the default recorder. A set given
  // with = is kept even when a bare --simulate is there too.
  if (simulate && !options.simulatedSet) options.simulatedSet = std::string();

  // Exactly one subcommand is required above, so after a successful parse the list is not empty
  // and the loop below sets options.command.
  const CLI::App& chosen = *app.get_subcommands().front();
  for (std::size_t i = 0; i < Commands().size(); ++i) {
    if (subcommands[i] == &chosen) options.command = &Commands()[i];
  }
  const std::string refusal = options.command->refusal(chosen, options);
  if (!refusal.empty()) return {std::nullopt, UsageError(err, refusal)};
  return {options, kExitDone};
}

}  // namespace vexa::cli
