// Bench logs as a restarted bench reads them back, and as report reads a
// line's logs: any file at --log, damaged, cut short or foreign. What the
// ledger and the report's reader find does not depend on how the file's
// text arrived (whole, or in pieces as a growing file is read), a time it
// reads is one the log writes, what it skips is told in words a terminal
// shows, and the report's three forms hold no control character a log put
// in them: its text shows, its JSON parses, its CSV has a row per attempt.
//
// The first byte of the input is the size of the pieces; the rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/BenchLedger.h"
#include "cli/ProductionReport.h"
#include "cli/ReportForms.h"
#include "tests/cli/CsvRows.h"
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

vexa::cli::ProductionRecord ReportRecord(std::string_view file, std::size_t piece) {
  vexa::cli::ProductionRecordReader reader;
  reader.StartLog("st1.log");
  for (std::size_t at = 0; at < file.size(); at += piece) reader.Take(file.substr(at, piece));
  reader.EndLog();
  return reader.Finish();
}

bool SameRecord(const vexa::cli::ProductionRecord& a, const vexa::cli::ProductionRecord& b) {
  if (a.attempts.size() != b.attempts.size() || a.logs[0].skipped != b.logs[0].skipped ||
      a.logs[0].records != b.logs[0].records || a.duplicates != b.duplicates || a.lateLines != b.lateLines) {
    return false;
  }
  for (std::size_t i = 0; i < a.attempts.size(); ++i) {
    if (a.attempts[i].timeMs != b.attempts[i].timeMs || a.Serial(a.attempts[i]) != b.Serial(b.attempts[i]) ||
        a.attempts[i].outcome != b.attempts[i].outcome) {
      return false;
    }
  }
  return true;
}

void CheckReport(std::string_view file, std::size_t piece) {
  using namespace vexa::cli;
  const ProductionRecord whole = ReportRecord(file, file.size() + 1);
  Require(SameRecord(whole, ReportRecord(file, piece)), "the report does not depend on how the text arrived");
  const std::size_t lines = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) +
                            (file.empty() || file.back() == '\n' ? 0 : 1);
  Require(whole.logs[0].records + whole.logs[0].Skipped() <= lines, "each line is a record or skipped, once");
  Require(whole.attempts.size() + whole.duplicates + whole.lateLines == whole.logs[0].records,
          "each record is an attempt, a record read again, or the late end of one");
  const ProductionFigures figures = FiguresOf(whole, {});
  Require(figures.all.attempts == whole.attempts.size() && figures.all.firstPass <= figures.all.attempted &&
              figures.all.programmed <= figures.all.attempted && figures.all.failed <= figures.all.attempts,
          "the figures count the attempts");
  Require(vexa::fuzz::ShowsNoControl(ReportText(whole, figures, {})), "the text report holds no control");
  const std::string json = Dump(ReportJson(whole, figures, {}));
  Require(vexa::fuzz::ShowsNoControl(json) && !nlohmann::json::parse(json, nullptr, false).is_discarded(),
          "the JSON report parses and holds no control");
  std::string csv;
  WriteReportCsv(whole, figures, [&csv](const std::string& rows) { csv += rows; });
  const auto rows = CsvRows(csv);
  Require(rows && rows->size() == whole.attempts.size() + 1, "the CSV has a header and a row per attempt");
  Require(vexa::fuzz::ShowsNoControl(csv), "the CSV holds no control but its line ends");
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
  CheckReport(file, piece);
  return 0;
}
