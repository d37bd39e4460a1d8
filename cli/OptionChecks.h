#pragma once
// Checks of option values the commands share, in words a person would use.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::cli {

inline constexpr unsigned kMaxCount = 1000000;
inline constexpr unsigned kMaxSeconds = 86400;

// A whole number within [low, high].
CLI::Validator WholeNumber(unsigned low, unsigned high);

// Between searches while the system announces HID devices: only a safety net.
inline constexpr unsigned kAnnouncedSafetyNetSeconds = 5;
// Between searches when nothing is announced (or with --poll).
inline constexpr unsigned kProgramPollingSeconds = 1;
inline constexpr unsigned kWatchPollingSeconds = 2;

// --interval SECONDS (into options.intervalSeconds) with --poll, and --count
// N, with the command's own words for them. pollingSeconds: the interval
// when nothing is announced.
void AddIntervalOption(CLI::App& command, struct Options& options, unsigned pollingSeconds);
void AddCountOption(CLI::App& command, struct Options& options, const std::string& help);

// --station, --operator and --order: the names a log's record carries of
// where it was made, each 1 to kMaxRecordedNameCharacters characters of
// UTF-8 that show as themselves (no control or invisible character, no
// space at either end), so that every station is named alike wherever its
// name is shown. Refused without --log (RecordPlaceRefusal).
inline constexpr std::size_t kMaxRecordedNameCharacters = 64;
void AddRecordPlaceOptions(CLI::App& command, struct Options& options);
std::string RecordPlaceRefusal(const CLI::App& command, const struct Options& options);
// What is wrong with a name given for the record, in words; empty when
// nothing is.
std::string RecordedNameProblem(std::string_view name);

// For commands without options of their own.
void NoOptions(CLI::App& command, struct Options& options);

// Nothing to refuse: for commands whose options combine freely.
std::string NothingRefused(const CLI::App& command, const struct Options& options);

}  // namespace vexa::cli
