#pragma once
// Checks of option values the commands share, in words a person would use.

#include <CLI/CLI.hpp>

#include <string>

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

// For commands without options of their own.
void NoOptions(CLI::App& command, struct Options& options);

// Nothing to refuse: for commands whose options combine freely.
std::string NothingRefused(const CLI::App& command, const struct Options& options);

}  // namespace vexa::cli
