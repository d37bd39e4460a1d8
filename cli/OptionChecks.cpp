/*
 * Declares and checks the options that several commands share. The Add functions bind CLI11
 * options to the caller's Options and attach WholeNumber, which judges the typed text during
 * parsing and returns an empty string to accept it.
 */
#include "cli/OptionChecks.h"

#include "cli/Options.h"

namespace vexa::cli {

CLI::Validator WholeNumber(unsigned low, unsigned high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](const std::string& text) -> std::string {
        // The ten-digit limit keeps std::stoull from overflowing, yet admits 4294967295, the
        // largest 32-bit value. Signs, spaces and decimal points fail here too, so "-1" never
        // wraps to a large number.
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
          return "expected " + range + ", got '" + text + "'";
        }
        const unsigned long long value = std::stoull(text);
        if (value < low || value > high) return "expected " + range + ", got " + text;
        return {};
      },
      range);
}

// pollingSeconds only fills in the help text; without --interval, options.intervalSeconds stays
// empty.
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
  // Zero is refused, so a count of 0, until interrupted, comes only from leaving the option out.
  command.add_option("--count", options.count, help)->check(WholeNumber(1, kMaxCount))->type_name("N");
}

void NoOptions(CLI::App&, Options&) {}

std::string NothingRefused(const CLI::App&, const Options&) { return {}; }

}  // namespace vexa::cli
