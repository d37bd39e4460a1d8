/*
 * Turns the logs named on the command line into one report. ReportCommand ties the options, the
 * refusal check and RunReport together. RunReport expands folders into files, feeds every file to
 * one reader, and only then works out the figures, so the attempts of different stations are
 * counted together. The result is printed as CSV, JSON or text. Both times are checked while the
 * options are parsed, and the later steps rely on that when they parse the same text again.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "cli/BenchLedger.h"
#include "cli/Commands.h"
#include "cli/DeviceText.h"
#include "cli/OptionChecks.h"
#include "cli/PlatformServices.h"
#include "cli/ProductionReport.h"
#include "cli/ReportForms.h"
#include "cli/Run.h"

namespace vexa::cli {
namespace {

// CLI11 takes an empty string as acceptance and any other as the error to show. The refused text
// is raw input, so it is escaped before it is quoted back.
const CLI::Validator kRfc3339(
    [](const std::string& text) -> std::string {
      if (ParseRfc3339(text)) return {};
      return "expected a time as RFC 3339 with its time zone, such as 2026-12-15T06:00:00Z or "
             "2026-12-15T07:00:00+01:00, got '" +
             ShowForTerminal(JsonSafe(text)) + "'";
    },
    "");

void AddReportOptions(CLI::App& report, Options& options) {
  report
      .add_option("LOG", options.reportLogs,
                  "The logs to read (each station's --log, in any order), or folders whose files are all read")
      ->type_name("FILE");
  report
      .add_option("--since", options.since,
                  "Only attempts at or after TIME: RFC 3339 with Z or a numeric offset (2026-12-15T06:00:00Z, "
                  "2026-12-15T07:00:00+01:00)")
      ->type_name("TIME")
      ->check(kRfc3339);
  report.add_option("--until", options.until, "Only attempts before TIME, given as --since is")
      ->type_name("TIME")
      ->check(kRfc3339);
  report.add_flag("--csv", options.csv,
                  "Print one CSV row per attempt (UTF-8, a header row first) instead of the report");
}

std::string ReportRefusal(const CLI::App&, const Options& options) {
  if (options.reportLogs.empty()) {
    return "report reads the logs named after it: give at least one LOG (each station's --log file, or a folder "
           "of them)";
  }
  if (options.csv && options.json) return "--csv and --json are two forms of the report: choose one";
  if (options.simulatedSet || options.recordFile) {
    return "report reads logs and touches no device: --simulate and --record are not for it";
  }
  // Both texts have passed kRfc3339, so the results are dereferenced unchecked. Equal times are
  // refused too: from 06:00:00Z until 06:00:00Z would hold nothing, since the start is included
  // and the end is not.
  if (options.since && options.until && *ParseRfc3339(*options.until) <= *ParseRfc3339(*options.since)) {
    return "--until must come after --since";
  }
  return {};
}

// The files the LOG arguments name: each file as it is, each folder's
// files by name. False, said, when one cannot be listed.
bool LogFiles(Run& run, std::vector<std::string>& files) {
  for (const std::string& log : run.options.reportLogs) {
    std::vector<std::string> inFolder;
    std::string reason;
    switch (FilesInFolder(log, inFolder, reason)) {
      // A path that does not exist also counts as no folder, so a mistyped name is reported later,
      // by ReadLog.
      case FolderListing::NotAFolder: files.push_back(log); break;
      // FilesInFolder clears the list it is given, hence the separate one: passing files itself
      // would drop the logs gathered before.
      case FolderListing::Listed: files.insert(files.end(), inFolder.begin(), inFolder.end()); break;
      case FolderListing::Failed:
        run.terminal.Error("cannot read the folder " + ShowPathForTerminal(log) + ": " + reason);
        return false;
    }
  }
  return true;
}

// Reads one log into the reader, a piece at a time; false, said, when it
// cannot be read, and false at an interrupt.
bool ReadLog(Run& run, const std::string& file, ProductionRecordReader& reader) {
  constexpr std::size_t kPiece = 1 << 20;
  reader.StartLog(file);
  std::uint64_t offset = 0;
  for (;;) {
    // Asked before each piece, so an interrupt waits for one piece at most, not for the whole log.
    if (run.Interrupted()) return false;
    std::string text, reason;
    std::uint64_t fileBytes = 0;
    if (!ReadFileFrom(file, offset, kPiece, text, fileBytes, reason)) {
      run.terminal.Error("cannot read the log " + ShowPathForTerminal(file) + ": " + reason);
      return false;
    }
    offset += text.size();
    reader.Take(text);
    // ReadFileFrom fills the piece unless the file ends, so a short one is the last. A log of 2.5
    // MiB comes as 1, 1 and 0.5 MiB; one of exactly 1 MiB needs a second read, which brings
    // nothing and ends the loop.
    if (text.size() < kPiece) break;
  }
  reader.EndLog();
  return true;
}

// An option not given leaves its end of the span as ReportSpan sets it.
ReportSpan SpanOf(const Options& options) {
  ReportSpan span;
  if (options.since) span.since = ParseRfc3339(*options.since);
  if (options.until) span.until = ParseRfc3339(*options.until);
  return span;
}

int RunReport(Run& run) {
  std::vector<std::string> files;
  if (!LogFiles(run, files)) return kExitCannotCreate;
  // Only folders can lead here: any other LOG adds its own path, readable or not.
  if (files.empty()) {
    run.terminal.Error("no log to read: the folders named hold no files");
    return kExitCannotCreate;
  }
  ProductionRecordReader reader;
  for (const std::string& file : files) {
    // ReadLog returns false for an interrupt and for a failed read alike, so the flag is asked
    // again to pick the exit code. One unreadable log ends the command without a report, rather
    // than with figures that leave a station out.
    if (!ReadLog(run, file, reader)) return run.Interrupted() ? kExitInterrupted : kExitCannotCreate;
  }
  const ProductionRecord record = reader.Finish();
  const ReportSpan span = SpanOf(run.options);
  const ProductionFigures figures = FiguresOf(record, span);
  if (run.options.csv) {
    WriteReportCsv(record, figures, [&run](const std::string& rows) { run.terminal.Result(rows); });
  } else if (run.terminal.json()) {
    run.terminal.JsonLine(ReportJson(record, figures, span));
  } else {
    run.terminal.Result(ReportText(record, figures, span));
  }
  return kExitDone;
}

}  // namespace

CommandEntry ReportCommand() {
  CommandEntry report{"report",
                      "Read the logs of any number of stations and report what they record: per station and hour, "
                      "recorders programmed, attempts failed and first-pass yield; failures by cause and port; "
                      "recorders never programmed; serial numbers programmed twice; lines skipped. Hours are UTC. "
                      "Touches no device",
                      AddReportOptions, ReportRefusal, RunReport};
  report.usesDevices = false;
  return report;
}

}  // namespace vexa::cli
