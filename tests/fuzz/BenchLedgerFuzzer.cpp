// Bench logs as a restarted bench reads them back: any file at --log,
// damaged, cut short or foreign. What the ledger finds does not depend on
// how the file's text arrived (whole, or in pieces as a growing file is
// read), a time it reads is one the log writes, and what it skips is told
// in words a terminal shows.
//
// The first byte of the input is the size of the pieces; the rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/BenchLedger.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using vexa::cli::BenchLedger;
using vexa::fuzz::Require;

bool SameTally(const BenchLedger::Tally& a, const BenchLedger::Tally& b) {
  return a.records == b.records && a.skipped == b.skipped && a.skippedLines == b.skippedLines;
}

// A time the ledger accepts is written back as the same text; a leap second reads as the next minute's first.
void CheckTime(std::string_view text) {
  const auto time = vexa::cli::ParseRfc3339Utc(text);
  if (!time || text.substr(17, 2) == "60") return;
  Require(vexa::cli::Rfc3339Utc(*time) == text, "a time read is the time the log writes");
}

void CheckTimes(std::string_view file) {
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    const std::string_view line = file.substr(0, end);
    CheckTime(line);
    if (line.size() >= 10) CheckTime(line.substr(9, 24));  // where a record's "time" value starts
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string_view file = vexa::fuzz::AsText(data + 1, size - 1);

  BenchLedger whole;
  whole.Take(file);
  BenchLedger pieces;
  for (std::size_t at = 0; at < file.size(); at += piece) pieces.Take(file.substr(at, piece));

  Require(SameTally(whole.tally(), pieces.tally()), "the tally does not depend on how the text arrived");
  Require(whole.ProgrammedSerials() == pieces.ProgrammedSerials(), "the records do not depend on how the text arrived");
  const BenchLedger::Tally& tally = whole.tally();
  Require(tally.records + tally.skipped <= static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')),
          "only whole lines are read");
  Require(tally.skippedLines.size() <= BenchLedger::kShownSkips, "the lines shown are bounded");
  Require(whole.ProgrammedSerials() <= tally.records, "every serial programmed comes from a record");
  Require(vexa::fuzz::TerminalSafe(vexa::cli::SkippedWords("bench.log", tally)), "the skips are told in plain words");
  CheckTimes(file);
  return 0;
}
