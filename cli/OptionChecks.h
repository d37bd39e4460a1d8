#pragma once
// Checks of option values the commands share, in words a person would use.

#include <CLI/CLI.hpp>

#include <string>

namespace vexa::cli {

inline constexpr unsigned kMaxCount = 1000000;
inline constexpr unsigned kMaxSeconds = 86400;

// A whole number within [low, high].
CLI::Validator WholeNumber(unsigned low, unsigned high);

// --interval SECONDS (into options.intervalSeconds) and --count N, with the
// command's own words for them.
void AddIntervalOption(CLI::App& command, struct Options& options, unsigned defaultSeconds);
void AddCountOption(CLI::App& command, struct Options& options, const std::string& help);

// For commands without options of their own.
void NoOptions(CLI::App& command, struct Options& options);

// Nothing to refuse: for commands whose options combine freely.
std::string NothingRefused(const CLI::App& command, const struct Options& options);

}  // namespace vexa::cli
