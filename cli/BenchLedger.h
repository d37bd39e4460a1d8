#pragma once
// The log (--log) and the bench's ledger, its format owned here both ways:
// the line each attempt appends (one JSON object, on disk before the
// attempt's verdict is printed), and the file read back, so that a recorder
// it records as programmed (with this package number and version) is not
// programmed again by a restarted bench, a second shift, or another bench
// appending to the same file. Reading never fails the bench: a line that is
// no record of this tool (damaged, cut short, foreign) is skipped and
// counted, and the file is never written here.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/AttemptResult.h"

namespace vexa::cli {

class BenchLedger {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  // What the readings so far found.
  struct Tally {
    std::size_t records = 0;                // lines that are records of an attempt
    std::size_t skipped = 0;                // lines that are not
    std::vector<std::size_t> skippedLines;  // their line numbers, the first kShownSkips
  };
  static constexpr std::size_t kShownSkips = 5;
  // A line longer than this is no record; it is skipped without being kept.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // The line for one attempt, at `when`, on computer `host`, with its line
  // end: the attempt's own JSON object (JsonForms.h) and the log's fields,
  // "time", "package", "version", "tool" and "host".
  static std::string LineOf(const AttemptResult& result, WallTime when, const std::string& host);

  // Takes the next text of the file, in order. Whole lines are read at once;
  // the text after the last line end waits for the rest of its line.
  void Take(std::string_view text);
  // The file was cut short (emptied by a log rotation's copy-and-truncate):
  // what comes next is its text from the first line again. What the
  // readings so far found stays known.
  void StartAgain();

  // When a record says the recorder with this serial number (its JSON form)
  // was programmed with this tool's record; the earliest such record.
  std::optional<WallTime> ProgrammedAt(const std::string& jsonSerial) const;
  // Whether a record says the recorder with this serial number (its JSON
  // form; empty: none) at this port was programmed at or after `since`.
  bool ProgrammedThereSince(const std::string& jsonSerial, const std::string& port, WallTime since) const;

  // How many serial numbers the records say were programmed.
  std::size_t ProgrammedSerials() const { return programmed_.size(); }

  const Tally& tally() const { return tally_; }

 private:
  void TakeLine(std::string_view line);
  void Skip();

  std::string pending_;
  bool overlong_ = false;  // the pending line passed kMaxLineBytes and is being skipped
  std::size_t lineNumber_ = 0;
  Tally tally_;
  std::map<std::string, WallTime> programmed_;                                    // by serial number, those with one
  std::multimap<std::pair<std::string, std::string>, WallTime> programmedThere_;  // by serial number and port
};

// RFC 3339 in UTC with milliseconds, as the log writes it: 2026-12-15T10:00:00.250Z.
std::string Rfc3339Utc(std::chrono::system_clock::time_point when);
// "2026-12-15T10:00:00.250Z" as the log writes it; none for anything else.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text);

// What the readings skipped, in words, or empty when nothing was:
// "bench.log: 2 lines skipped (lines 4, 9): not records of vexa-update".
std::string SkippedWords(const std::string& file, const BenchLedger::Tally& tally);

}  // namespace vexa::cli
