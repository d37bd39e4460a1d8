/*
 * Adds the options that several commands share to a CLI11 command and checks their values. A
 * validator answers with an empty string to accept a value and with the words of the problem to
 * refuse it, and CLI11 runs it while parsing. What depends on two options together, such as
 * --station without --log, is left to the refusal functions, which see the finished Options.
 */
#include "cli/OptionChecks.h"

#include "cli/DeviceText.h"
#include "cli/Options.h"
#include "device/TextEncoding.h"

namespace vexa::cli {

CLI::Validator WholeNumber(unsigned low, unsigned high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](const std::string& text) -> std::string {
        // Digits alone are let through, so "-1", "+5" and " 5" are refused while "007" is 7. At
        // most ten of them come to 9999999999, which fits unsigned long long, so std::stoull below
        // cannot throw.
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
          return "expected " + range + ", got '" + text + "'";
        }
        const unsigned long long value = std::stoull(text);
        if (value < low || value > high) return "expected " + range + ", got " + text;
        return {};
      },
      range);
}

// pollingSeconds goes into the help text and nowhere else: without --interval,
// options.intervalSeconds stays empty, and whoever reads it has to choose the default.
void AddIntervalOption(CLI::App& command, Options& options, unsigned pollingSeconds) {
  command
      .add_option("--interval", options.intervalSeconds,
                  "Seconds between searches: a safety net while the system announces HID devices as they arrive "
                  "(default " +
                      std::to_string(kAnnouncedSafetyNetSeconds) +
                      "), every search when it does not or "
                      "with --poll (default " +
                      std::to_string(pollingSeconds) + ")")
      ->check(WholeNumber(0, kMaxSeconds))
      ->type_name("SECONDS");
  command.add_flag("--poll", options.poll,
                   "Search only every --interval, without listening for the system's announcements of HID devices");
}

void AddCountOption(CLI::App& command, Options& options, const std::string& help) {
  command.add_option("--count", options.count, help)->check(WholeNumber(1, kMaxCount))->type_name("N");
}

// The checks build on each other: the text is known to be UTF-8 before its characters are walked,
// and its length is settled before it is shown back. The limit counts characters, not bytes, so 64
// two-byte letters (128 bytes) pass.
std::string RecordedNameProblem(std::string_view name) {
  if (name.empty()) return "cannot be empty";
  if (!IsValidUtf8(name)) return "is not UTF-8 text";
  std::size_t characters = 0;
  bool control = false;
  ForEachCharacter(name, [&](char32_t code) {
    ++characters;
    control = control || code < 0x20 || (code >= 0x7F && code <= 0x9F);
  });
  if (characters > kMaxRecordedNameCharacters) {
    return "has at most " + std::to_string(kMaxRecordedNameCharacters) + " characters";
  }
  // The shown form escapes exactly what a terminal would not show as it is,
  // and doubles each backslash.
  std::string asItIs;
  // A backslash is allowed in a name although its shown form differs: A\B is shown as A\\B, and
  // doubling it here too makes the two compare equal.
  for (const char c : name) asItIs += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string shown = ShowForTerminal(name);
  // Comes before the comparison, which a control character would fail as well, so that the message
  // names the more exact problem.
  if (control) return "holds a control character (" + shown + ")";
  if (shown != asItIs) return "holds a character that shows nothing, or a space at either end (" + shown + ")";
  return {};
}

void AddRecordPlaceOptions(CLI::App& command, Options& options) {
  const CLI::Validator name([](const std::string& text) { return RecordedNameProblem(text); }, "");
  command
      .add_option("--station", options.station,
                  "With --log: the station each record names (default: this computer's name); up to 64 characters")
      ->type_name("NAME")
      ->check(name);
  command
      .add_option("--operator", options.operatorName, "With --log: the operator each record names; up to 64 characters")
      ->type_name("NAME")
      ->check(name);
  command.add_option("--order", options.order, "With --log: the work order each record names; up to 64 characters")
      ->type_name("TEXT")
      ->check(name);
}

// Runs after parsing, since the options may come in any order and --log may follow --station.
std::string RecordPlaceRefusal(const CLI::App&, const Options& options) {
  if (!options.logFile && (options.station || options.operatorName || options.order)) {
    return "--station, --operator and --order name where the log's records are made; they go with --log";
  }
  return {};
}

void NoOptions(CLI::App&, Options&) {}

std::string NothingRefused(const CLI::App&, const Options&) { return {}; }

}  // namespace vexa::cli
