#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cli/DeviceText.h"
#include "device/SerialNumber.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

constexpr unsigned kMaxCount = 1000000;
constexpr unsigned kMaxSeconds = 86400;

// A whole number within [low, high], said the way a person would.
CLI::Validator WholeNumber(unsigned low, unsigned high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](const std::string& text) -> std::string {
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
          return "expected " + range + ", got '" + text + "'";
        }
        const unsigned long long value = std::stoull(text);
        if (value < low || value > high) return "expected " + range + ", got " + text;
        return {};
      },
      range);
}

// "--simulate=SET" is the only way to give a set, so that a bare
// --simulate never takes the next word for one; the same for --record's file.
std::vector<std::string> ReversedArguments(int argc, const char* const* argv, Options& options, bool& simulate) {
  constexpr std::string_view kWithSet = "--simulate=";
  std::vector<std::string> arguments;
  for (int i = argc - 1; i >= 1; --i) {
    std::string argument = argv[i];
    if (argument.rfind(kWithSet, 0) == 0) {
      if (!options.simulatedSet) options.simulatedSet = argument.substr(kWithSet.size());  // the last one counts
      simulate = true;
      continue;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string UnknownCommand(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;
    if (argument == "list" || argument == "watch" || argument == "program" || argument == "diagnose") return {};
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
  const std::string unknown = UnknownCommand(argc, argv);
  if (!unknown.empty()) return "unknown command '" + unknown + "' (commands: list, watch, program, diagnose)";
  std::string text = error.what();
  if (text.find("A subcommand is required") != std::string::npos || text.find("requires at least 1") != std::string::npos) {
    return "no command given (commands: list, watch, program, diagnose)";
  }
  return text;
}

}  // namespace

ParseOutcome ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  bool simulate = false;
  std::vector<std::string> arguments = ReversedArguments(argc, argv, options, simulate);

  CLI::App app{"Writes the package number " VEXA_PACKAGE_IDENTIFIER " (version " VEXA_VERSION_TEXT
               ") to VEXA recorders (USB 11b7:2011).",
               "vexa-update"};
  app.set_version_flag("--version", "vexa-update " VEXA_VERSION_TEXT);
  app.footer(
      "Exit codes: 0 done (diagnose: ready), 1 a programming failed (diagnose: unusable), 2 no recorder found "
      "(diagnose: absent), 64 usage error, 73 a log or recording file cannot be created, 74 the output cannot be "
      "written, 130 interrupted.");
  bool simulateFlag = false;
  app.add_flag("--simulate", simulateFlag,
               "Work on a simulated bus instead of the real devices; --simulate=SET describes it (see README; "
               "without SET: one recorder, serial number SIM0001; --simulate=@FILE replays a --record file)");
  app.add_option("--record", options.recordFile,
                 "Save the devices as the command saw them in its last search, with what any write did, to FILE "
                 "(JSON; replay it with --simulate=@FILE)")
      ->type_name("FILE");
  app.add_flag("--json", options.json, "Print JSON instead of text (operator lines go to the error stream)");
  app.require_subcommand(1, 1);
  app.fallthrough();

  app.add_subcommand("list", "Search once and list every recorder present");
  app.add_subcommand("diagnose",
                     "Show every HID interface as a search sees it, then whether a recorder is ready and, if not, "
                     "why and what to do; touches nothing");
  CLI::App* watch = app.add_subcommand("watch", "Search again and again, printing each search's line");
  watch->add_option("--count", options.count, "Stop after N searches (default: until interrupted)")
      ->check(WholeNumber(1, kMaxCount))
      ->type_name("N");
  watch->add_option("--interval", options.intervalSeconds, "Seconds between searches (default 2)")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");

  CLI::App* program = app.add_subcommand(
      "program", "Search until a recorder is present, program it and end; with --each, program every recorder "
                 "that appears");
  program->add_option("--serial", options.serial, "Program the recorder with exactly this serial number")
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
  program->add_option("--port", options.port,
                      "Program the recorder plugged into this USB port, as list shows it (e.g. 1-1.2); with --serial, "
                      "the one of that serial number there")
      ->type_name("PORT");
  program->add_option("--wait", options.waitSeconds, "Give up searching after SECONDS (default 30)")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");
  program->add_option("--interval", options.intervalSeconds, "Seconds between searches (default 1)")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");
  program->add_flag("--each", options.each,
                    "Program every recorder that appears, once each, until --count attempts or Ctrl-C");
  program->add_option("--count", options.count, "With --each: stop after N programming attempts")
      ->check(WholeNumber(1, kMaxCount))
      ->type_name("N");
  program->add_option("--log", options.logFile, "Append one JSON line per programming attempt to FILE")
      ->type_name("FILE");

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
  if (simulate && !options.simulatedSet) options.simulatedSet = std::string();

  const std::string name = app.get_subcommands().front()->get_name();
  options.command = name == "list"       ? Command::List
                    : name == "watch"    ? Command::Watch
                    : name == "diagnose" ? Command::Diagnose
                                         : Command::Program;
  if (options.command == Command::Program) {
    if (options.each && program->count("--serial") != 0) {
      return {std::nullopt, UsageError(err, "--each programs every recorder; it cannot be combined with --serial")};
    }
    if (options.each && program->count("--port") != 0) {
      return {std::nullopt, UsageError(err, "--each programs every recorder; it cannot be combined with --port")};
    }
    if (options.each && program->count("--wait") != 0) {
      return {std::nullopt, UsageError(err, "--each runs until --count attempts or Ctrl-C; it takes no --wait")};
    }
    if (!options.each && program->count("--count") != 0) {
      return {std::nullopt, UsageError(err, "--count counts the attempts of --each; program alone makes one")};
    }
  }
  return {options, kExitDone};
}

}  // namespace vexa::cli
