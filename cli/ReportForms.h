#pragma once
// The production report's three forms (docs/production-record.md): text for
// a person, a JSON object, and CSV with one row per attempt for a
// spreadsheet. Every text a log held is outside input: the text form shows
// it as a terminal may (cut to kShownTextCharacters), CSV in the same shown
// form, JSON exactly.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/ProductionReport.h"
#include "cli/Terminal.h"

namespace vexa::cli {

// The most characters of one text from a log the text form shows.
inline constexpr std::size_t kShownTextCharacters = 64;
// The most places the text form lists for one serial number programmed more
// than once.
inline constexpr std::size_t kShownProgrammings = 10;

std::string ReportText(const ProductionRecord& record, const ProductionFigures& figures, const ReportSpan& span);

Json ReportJson(const ProductionRecord& record, const ProductionFigures& figures, const ReportSpan& span);

// The header row and one row per attempt in the span, in time order, each
// with its line end (CRLF), handed to `write` in pieces of a few tens of
// kilobytes.
void WriteReportCsv(const ProductionRecord& record, const ProductionFigures& figures,
                    const std::function<void(const std::string&)>& write);

// A CSV cell of text from a log: its shown form, a leading character a
// spreadsheet would take for a formula (= + - @) guarded by an apostrophe,
// quoted when it holds a comma or a quote.
std::string CsvText(std::string_view text);
// The same for a file's path: only its controls escaped (as \xHH), its
// backslashes kept single.
std::string CsvPath(std::string_view path);

}  // namespace vexa::cli
