/*
 * Turns a ProductionRecord and the ProductionFigures worked out from it into text, JSON or CSV;
 * the attempts are neither sorted nor tallied here, so order and counts come out as the figures
 * hold them. Rows and causes carry ids rather than words: a row's context and cause index the
 * record's vectors, and texts are looked up in record.texts. The figures point at rows, so the
 * figures and the record handed in must belong together and both outlive the call. The text form
 * joins one string per section, most of them laid out by Table. The JSON form builds one object
 * from small helpers, and the CSV form streams rows through a callback and keeps converted cells
 * by text id.
 */
#include "cli/ReportForms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/DeviceText.h"
#include "device/TextEncoding.h"

namespace vexa::cli {
namespace {

std::string TimeText(std::int64_t timeMs) {
  return Rfc3339Utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs)));
}

// "2026-12-15 10:00": an hour's start, as the text form heads its row.
std::string HourText(std::int64_t hourMs) {
  // The positions rely on the fixed layout of the RFC 3339 text: in "2026-12-15T10:00:03.250Z"
  // characters 0 to 9 are the date, 10 is the T, and 11 to 15 are "10:00".
  const std::string time = TimeText(hourMs);
  return time.substr(0, 10) + " " + time.substr(11, 5);
}

// Counts characters rather than bytes, so that text beyond ASCII is neither cut too early nor
// padded too little. ShownCut and Table both measure with it.
std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  ForEachCharacter(text, [&count](char32_t) { ++count; });
  return count;
}

// A text from a log as the text form shows it: its shown form, cut to
// kShownTextCharacters; "(none)" for an empty one.
std::string ShownCut(std::string_view text, const char* none = "(none)") {
  // Emptiness is tested on the raw text, and `none` is returned as it stands, neither escaped nor
  // cut. Callers pass "(no station)" where "(none)" would not say what is absent.
  if (text.empty()) return none;
  const std::string shown = ShowForTerminal(text);
  // The limit applies to the shown form, in which an escape counts with all its characters. A text
  // of exactly 64 is returned whole; one of 65 becomes its first 64 and "...", 67 in all.
  if (Characters(shown) <= kShownTextCharacters) return shown;
  std::string cut;
  std::size_t characters = 0;
  // Re-encoding whole characters keeps the cut from splitting a multi-byte one. The callback goes
  // on being called past the limit and then adds nothing.
  ForEachCharacter(shown, [&](char32_t code) {
    if (characters++ < kShownTextCharacters) AppendUtf8(code, cut);
  });
  return cut + "...";
}

// Takes a fraction, not a percentage: 0.985 gives "98.5 %". "-" stands for a share that does not
// exist, which is different from "0.0 %".
std::string Percent(const std::optional<double>& share) {
  if (!share) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", *share * 100.0);
  return text;
}

// Only a count of exactly 1 takes `one`, so zero reads "0 attempts". The words may include a verb,
// as in "record was" and "records were".
std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A table for a terminal, each column as wide as its widest cell: names
// left-aligned, figures right-aligned ('l' or 'r' for each column).
class Table {
 public:
  // Alignments may be given for the leading columns only; the rest become 'r', so "ll" over five
  // columns means "llrrr". The resize has to come before the header is moved into rows_, because
  // it needs the header's size.
  Table(std::vector<std::string> header, std::string alignments) : alignments_(std::move(alignments)) {
    alignments_.resize(header.size(), 'r');
    rows_.push_back(std::move(header));
  }
  // A row may have fewer cells than the header but not more: Text() keeps one width and one
  // alignment letter per header cell and indexes both by the cell's position.
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Two passes: the first finds the widest cell of each column, header included, and the second
  // pads to it. Lines are indented by two spaces, columns are one space apart, and trailing spaces
  // are removed.
  std::string Text() const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Characters(row[i]));
    }
    std::string text;
    for (const auto& row : rows_) {
      std::string line = " ";
      for (std::size_t i = 0; i < row.size(); ++i) {
        // The subtraction cannot wrap below zero, since the first pass made widths[i] at least as
        // large as this cell's count.
        const std::string pad(widths[i] - Characters(row[i]), ' ');
        line += " " + (alignments_[i] == 'l' ? row[i] + pad : pad + row[i]);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
    return text;
  }

 private:
  std::string alignments_;
  // The header is row 0, put there by the constructor, so rows_.front() in Text() exists even when
  // no row was added.
  std::vector<std::vector<std::string>> rows_;
};

// The order of these six cells must stay that of kFigureHeads; nothing but position ties a figure
// to its heading.
std::vector<std::string> FigureCells(const YieldFigures& figures) {
  return {std::to_string(figures.attempts),  std::to_string(figures.failed),    std::to_string(figures.programmed),
          std::to_string(figures.attempted), std::to_string(figures.firstPass), Percent(figures.FirstPassYield())};
}

// Puts the figures after the naming cells, as Heads() does for the headings. A table must give
// both the same number of names, or the figures land under the wrong heads.
std::vector<std::string> WithFigures(std::vector<std::string> names, const YieldFigures& figures) {
  for (std::string& cell : FigureCells(figures)) names.push_back(std::move(cell));
  return names;
}

const std::vector<std::string> kFigureHeads = {"attempts",  "failed",     "programmed",
                                               "attempted", "first pass", "first-pass yield"};

std::vector<std::string> Heads(std::vector<std::string> names) {
  names.insert(names.end(), kFigureHeads.begin(), kFigureHeads.end());
  return names;
}

// Reads "stage: message (platform)", leaving out an empty stage or platform but putting "(no cause
// recorded)" for an empty message. Each part is cut on its own, so a long message does not push
// the platform's words out. `id` must be a valid index into record.causes.
std::string CauseText(const ProductionRecord& record, std::uint32_t id) {
  const RowCause& cause = record.causes[id];
  const std::string& stage = record.texts.Text(cause.stage);
  const std::string& message = record.texts.Text(cause.message);
  const std::string& platform = record.texts.Text(cause.platform);
  std::string text = stage.empty() ? std::string() : ShownCut(stage) + ": ";
  text += message.empty() ? std::string("(no cause recorded)") : ShownCut(message);
  if (!platform.empty()) text += " (" + ShownCut(platform) + ")";
  return text;
}

// "2026-12-15T10:00:03.250Z at st1, port 1-1.2"
std::string Where(const ProductionRecord& record, const AttemptRow& row) {
  const std::string& port = record.texts.Text(row.port);
  return TimeText(row.timeMs) + " at " + ShownCut(record.Station(row), "(no station)") +
         (port.empty() ? std::string() : ", port " + ShownCut(port));
}

// Names the span found (first to last attempt) apart from the span asked for, since the attempts
// may cover less than the options allowed.
std::string Heading(const ProductionRecord& record, const ProductionFigures& figures, const ReportSpan& span) {
  std::string text = "Production record of " + Plural(record.logs.size(), "log", "logs") + ": " +
                     Plural(figures.attemptsInSpan.size(), "attempt", "attempts");
  // lastMs is read on the strength of firstMs alone, so the two must be set together.
  if (figures.firstMs) text += ", " + TimeText(*figures.firstMs) + " to " + TimeText(*figures.lastMs);
  text += " (times in UTC)";
  if (span.since || span.until) {
    text += "; asked for: ";
    if (span.since) text += "since " + Rfc3339Utc(*span.since);
    if (span.since && span.until) text += ", ";
    if (span.until) text += "until " + Rfc3339Utc(*span.until);
  }
  text += ".\n";
  for (const PackageFigures& package : figures.packages) {
    text += "Package " + ShownCut(package.package) + " version " + ShownCut(package.version) + ": " +
            Plural(package.attempts, "attempt", "attempts") + ".\n";
  }
  return text;
}

// Seven columns: the name on the left, the six figures right-aligned by Table's default. The
// closing row comes from figures.all and is not a sum of the rows above it.
std::string StationsText(const ProductionFigures& figures) {
  Table table(Heads({"station"}), "l");
  for (const StationFigures& station : figures.stations) {
    table.Add(WithFigures({ShownCut(station.station, "(no station)")}, station.figures));
  }
  table.Add(WithFigures({"every station"}, figures.all));
  return "\nBy station (recorders: each counted once; without a serial number, each attempt one):\n" + table.Text();
}

std::string HoursText(const ProductionFigures& figures) {
  Table table(Heads({"hour (UTC)", "station"}), "ll");
  for (const HourFigures& hour : figures.hours) {
    table.Add(WithFigures({HourText(hour.hourMs), "every station"}, hour.all));
    // With a single station its row would stand beside an "every station" row for the same hour,
    // so station rows appear only from two stations up.
    if (hour.stations.size() < 2) continue;
    for (const StationFigures& station : hour.stations) {
      // The empty first cell leaves the hour unrepeated, so these rows read as belonging to the
      // "every station" row above.
      table.Add(WithFigures({"", ShownCut(station.station, "(no station)")}, station.figures));
    }
  }
  return "\nBy hour:\n" + table.Text();
}

std::string CausesText(const ProductionRecord& record, const ProductionFigures& figures) {
  // Returns early so that a span without failures gets a sentence instead of a table with only its
  // header.
  if (figures.causes.empty()) return "\nFailures by cause: none.\n";
  Table table({"failed", "cause"}, "rl");
  for (const CauseFigures& cause : figures.causes)
    table.Add({std::to_string(cause.failed), CauseText(record, cause.cause)});
  return "\nFailures by cause:\n" + table.Text();
}

// The heading promises most failures first, but nothing is sorted here: figures.ports must already
// be in that order.
std::string PortsText(const ProductionFigures& figures) {
  Table table({"station", "port", "attempts", "failed", "failed share"}, "ll");
  for (const PortFigures& port : figures.ports) {
    // The casts keep the fraction: 3 failed of 40 attempts is 0.075, shown as "7.5 %", where
    // integer division would give 0.
    table.Add({ShownCut(port.station, "(no station)"), ShownCut(port.port), std::to_string(port.attempts),
               std::to_string(port.failed),
               Percent(static_cast<double>(port.failed) / static_cast<double>(port.attempts))});
  }
  return "\nBy port, most failures first:\n" + table.Text();
}

// Dereferences recorder.last without a test, so an entry must point at its last attempt. The
// line's place and cause are both taken from that row.
std::string NeverProgrammedText(const ProductionRecord& record, const ProductionFigures& figures) {
  std::string text = "\nRecorders that failed and were never programmed in these logs: " +
                     std::to_string(figures.neverProgrammed.size()) + (figures.neverProgrammed.empty() ? ".\n" : "\n");
  for (const UnprogrammedRecorder& recorder : figures.neverProgrammed) {
    text += "  " + ShownCut(recorder.serial) + ": " + Plural(recorder.attempts, "attempt", "attempts") + ", the last " +
            Where(record, *recorder.last) + ": " + CauseText(record, recorder.last->cause) + "\n";
  }
  // These attempts are counted apart because, with no serial number, a later success could not be
  // matched to them.
  if (figures.failedWithoutSerial != 0) {
    text += "  and " + Plural(figures.failedWithoutSerial, "failed attempt", "failed attempts") +
            " of recorders without a serial number, which cannot be followed to a later attempt\n";
  }
  return text;
}

std::string RepeatedText(const ProductionRecord& record, const ProductionFigures& figures) {
  std::string text =
      "\nSerial numbers programmed more than once: " + std::to_string(figures.programmedMoreThanOnce.size()) +
      (figures.programmedMoreThanOnce.empty() ? ".\n" : "\n");
  for (const RepeatedSerial& repeated : figures.programmedMoreThanOnce) {
    text += "  " + ShownCut(repeated.serial) + ": " + std::to_string(repeated.programmings.size()) + " times: ";
    // With 12 programmings the line says "12 times", lists the first 10 places and ends in "; and
    // 2 more". With 10 or fewer the loop lists them all and nothing is added.
    const std::size_t shown = std::min(repeated.programmings.size(), kShownProgrammings);
    for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : "; ") + Where(record, *repeated.programmings[i]);
    if (shown < repeated.programmings.size())
      text += "; and " + std::to_string(repeated.programmings.size() - shown) + " more";
    text += "\n";
  }
  return text;
}

// Tells how the logs were read rather than what was produced. ReportText adds it even when the
// span holds no attempt, so skipped lines are still reported then.
std::string ReadingText(const ProductionRecord& record) {
  std::string text;
  if (record.lateLines != 0) {
    text += Plural(record.lateLines, "write", "writes") +
            " went out after the failure was logged (programmed-late): each counted once, as programmed.\n";
  }
  if (record.duplicates != 0) {
    text += Plural(record.duplicates, "record was", "records were") + " read more than once: each counted once.\n";
  }
  std::string skipped;
  for (const LogTally& log : record.logs) {
    if (log.Skipped() == 0) continue;
    skipped += "  " + ShowPathForTerminal(log.name) + ": " + Plural(log.Skipped(), "line", "lines") + "\n";
    for (std::size_t reason = 0; reason < kSkipReasons; ++reason) {
      if (log.skipped[reason] == 0) continue;
      std::string lines;
      for (const std::size_t line : log.skippedLines[reason])
        lines += (lines.empty() ? "" : ", ") + std::to_string(line);
      if (log.skipped[reason] > log.skippedLines[reason].size()) lines += ", ...";
      skipped += "    " + std::to_string(log.skipped[reason]) + " " + SkipReasonWords(static_cast<SkipReason>(reason)) +
                 " (" + (log.skipped[reason] == 1 ? "line " : "lines ") + lines + ")\n";
    }
  }
  return "\n" + text + (skipped.empty() ? "Lines skipped: none.\n" : "Lines skipped:\n" + skipped);
}

// JSON gets null for an empty text, where the text form prints words such as "(none)" that a
// program could mistake for data.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The yield is passed on as an unrounded fraction, or null when there is none; only the text form
// turns it into a percentage.
Json FiguresJson(const YieldFigures& figures) {
  const std::optional<double> yield = figures.FirstPassYield();
  return Json{{"attempts", figures.attempts},     {"failed", figures.failed},
              {"programmed", figures.programmed}, {"attempted", figures.attempted},
              {"first_pass", figures.firstPass},  {"first_pass_yield", yield ? Json(*yield) : Json(nullptr)}};
}

// Serves both the whole span and a single hour. An attempt without a station keeps an empty string
// here, not null, and PlaceJson does the same.
Json StationsJson(const std::vector<StationFigures>& stations) {
  Json json = Json::array();
  for (const StationFigures& station : stations) {
    Json item = FiguresJson(station.figures);
    item["station"] = station.station;
    json.push_back(std::move(item));
  }
  return json;
}

Json CauseJson(const ProductionRecord& record, std::uint32_t id) {
  const RowCause& cause = record.causes[id];
  return Json{{"stage", TextOrNull(record.texts.Text(cause.stage))},
              {"message", TextOrNull(record.texts.Text(cause.message))},
              {"platform", TextOrNull(record.texts.Text(cause.platform))}};
}

Json PlaceJson(const ProductionRecord& record, const AttemptRow& row) {
  return Json{{"time", TimeText(row.timeMs)},
              {"station", record.Station(row)},
              {"port", TextOrNull(record.texts.Text(row.port))}};
}

// Only reasons that occurred become keys, so a log with nothing skipped has an empty "skipped"
// object. "lines" is the full count, while "first" lists the line numbers kept and may be shorter.
Json LogsJson(const ProductionRecord& record) {
  Json logs = Json::array();
  for (const LogTally& log : record.logs) {
    Json skipped = Json::object();
    for (std::size_t reason = 0; reason < kSkipReasons; ++reason) {
      if (log.skipped[reason] == 0) continue;
      skipped[SkipReasonName(static_cast<SkipReason>(reason))] =
          Json{{"lines", log.skipped[reason]},
               {"first", log.skippedLines[reason]},
               {"why", SkipReasonWords(static_cast<SkipReason>(reason))}};
    }
    logs.push_back(Json{{"log", JsonSafe(log.name)}, {"records", log.records}, {"skipped", skipped}});
  }
  return logs;
}

// Adds five keys to `json`, which must already be an object. Ports carry their two counts without
// a share, in contrast to the text table, which shows one.
void AddFailures(const ProductionRecord& record, const ProductionFigures& figures, Json& json) {
  Json causes = Json::array();
  for (const CauseFigures& cause : figures.causes) {
    Json item = CauseJson(record, cause.cause);
    item["failed"] = cause.failed;
    causes.push_back(std::move(item));
  }
  json["causes"] = std::move(causes);
  Json ports = Json::array();
  for (const PortFigures& port : figures.ports) {
    ports.push_back(Json{{"station", port.station},
                         {"port", TextOrNull(port.port)},
                         {"attempts", port.attempts},
                         {"failed", port.failed}});
  }
  json["ports"] = std::move(ports);
  Json never = Json::array();
  for (const UnprogrammedRecorder& recorder : figures.neverProgrammed) {
    Json last = PlaceJson(record, *recorder.last);
    last["cause"] = CauseJson(record, recorder.last->cause);
    never.push_back(Json{{"serial", recorder.serial}, {"attempts", recorder.attempts}, {"last", std::move(last)}});
  }
  json["never_programmed"] = std::move(never);
  json["failed_without_serial"] = figures.failedWithoutSerial;
  Json repeated = Json::array();
  for (const RepeatedSerial& serial : figures.programmedMoreThanOnce) {
    Json programmings = Json::array();
    // Lists every programming; the limit of kShownProgrammings belongs to the text form.
    for (const AttemptRow* row : serial.programmings) programmings.push_back(PlaceJson(record, *row));
    repeated.push_back(Json{{"serial", serial.serial}, {"programmings", std::move(programmings)}});
  }
  json["programmed_more_than_once"] = std::move(repeated);
}

// A text cell, shown and guarded once per distinct text.
class SharedCsvTexts {
 public:
  explicit SharedCsvTexts(const TextPool& texts) : texts_(texts) {}
  // Uses the text's id as the index and grows the vector when a higher id turns up. Growing may
  // move the cells, so a returned reference holds only until the next call; WriteReportCsv copies
  // each cell straight into its row's list.
  const std::string& Of(std::uint32_t id) {
    if (id >= cells_.size()) cells_.resize(id + 1);
    if (!cells_[id]) cells_[id] = CsvText(texts_.Text(id));
    return *cells_[id];
  }

 private:
  const TextPool& texts_;
  // The optional tells a cell not made yet from one made from an empty text, which is an empty
  // string.
  std::vector<std::optional<std::string>> cells_;
};

// An unmeasured duration becomes an empty cell, so that a spreadsheet does not average the marker
// kNoMs as if it were a time.
std::string MsCell(std::int32_t ms) { return ms == kNoMs ? std::string() : std::to_string(ms); }

}  // namespace

// Without attempts in the span, the tables and lists are left out and only the heading and the
// reading notes remain.
std::string ReportText(const ProductionRecord& record, const ProductionFigures& figures, const ReportSpan& span) {
  std::string text = Heading(record, figures, span);
  if (!figures.attemptsInSpan.empty()) {
    text += StationsText(figures) + HoursText(figures) + CausesText(record, figures) + PortsText(figures) +
            NeverProgrammedText(record, figures) + RepeatedText(record, figures);
  }
  return text + ReadingText(record);
}

// Keeps its keys whatever the span holds: sections without entries are empty arrays and absent
// times are null, so a reader need not test for missing keys. In "span", since and until are what
// was asked for; first and last are what was found.
Json ReportJson(const ProductionRecord& record, const ProductionFigures& figures, const ReportSpan& span) {
  const auto time = [](const std::optional<WallTime>& when) { return when ? Json(Rfc3339Utc(*when)) : Json(nullptr); };
  const auto ms = [](const std::optional<std::int64_t>& when) { return when ? Json(TimeText(*when)) : Json(nullptr); };
  Json json{{"logs", LogsJson(record)},
            {"span", Json{{"since", time(span.since)},
                          {"until", time(span.until)},
                          {"first", ms(figures.firstMs)},
                          {"last", ms(figures.lastMs)}}},
            {"duplicates", record.duplicates},
            {"programmed_late", record.lateLines},
            {"all", FiguresJson(figures.all)},
            {"stations", StationsJson(figures.stations)}};
  Json packages = Json::array();
  for (const PackageFigures& package : figures.packages) {
    packages.push_back(Json{{"package", TextOrNull(package.package)},
                            {"version", TextOrNull(package.version)},
                            {"attempts", package.attempts}});
  }
  json["packages"] = std::move(packages);
  Json hours = Json::array();
  for (const HourFigures& hour : figures.hours) {
    Json item = FiguresJson(hour.all);
    item["hour"] = TimeText(hour.hourMs);
    item["stations"] = StationsJson(hour.stations);
    hours.push_back(std::move(item));
  }
  json["hours"] = std::move(hours);
  AddFailures(record, figures, json);
  return json;
}

namespace {

// A cell of text already safe to show: guarded against a spreadsheet's
// formulas, and quoted where RFC 4180 needs it.
std::string CsvCell(std::string cell) {
  // The guard goes in before quoting, while cell[0] is still the text's own first character: =1,2
  // becomes '=1,2 and then "'=1,2". Quoting first would hide the sign behind the quote mark.
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@')) cell.insert(0, "'");
  // Line breaks are not looked for, so callers must hand in text whose controls have already been
  // replaced; a raw break would otherwise end the row early.
  if (cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string CsvText(std::string_view text) { return CsvCell(ShowForTerminal(text)); }

std::string CsvPath(std::string_view path) { return CsvCell(ShowPathForTerminal(path)); }

// Calls `write` at least once, with the header even when there are no attempts. The last call can
// carry an empty string, when the final row has just filled a piece, so `write` must accept that.
void WriteReportCsv(const ProductionRecord& record, const ProductionFigures& figures,
                    const std::function<void(const std::string&)>& write) {
  // The size is tested after a whole row, so a piece can run slightly over 64 KiB but never ends
  // in the middle of a row.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out =
      "time,station,host,operator,order,serial,port,result,attempt,stage,cause,platform,search_ms,connect_ms,"
      "write_ms,late_time,package,version,tool,log,line\r\n";
  SharedCsvTexts cells(record.texts);
  // One cell per log in the record's order, because row.log indexes this vector; leaving a log out
  // would shift the names of those after it.
  std::vector<std::string> logCells;
  for (const LogTally& log : record.logs) logCells.push_back(CsvPath(log.name));
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    const AttemptRow& row = *numbered.row;
    const RowContext& context = record.contexts[row.context];
    const RowCause& cause = record.causes[row.cause];
    // These 20 cells follow the header's order, and the line number added after the loop is the
    // 21st. The list's type is deduced, so each element has to be a std::string, hence the
    // explicit conversion of the outcome's words. lateMs is read only for ProgrammedLate; other
    // rows leave that cell empty.
    for (const std::string& cell : {TimeText(row.timeMs),
                                    cells.Of(context.station),
                                    cells.Of(context.host),
                                    cells.Of(context.operatorName),
                                    cells.Of(context.order),
                                    cells.Of(row.serial),
                                    cells.Of(row.port),
                                    std::string(OutcomeWords(row.outcome)),
                                    std::to_string(numbered.number),
                                    cells.Of(cause.stage),
                                    cells.Of(cause.message),
                                    cells.Of(cause.platform),
                                    MsCell(row.searchMs),
                                    MsCell(row.connectMs),
                                    MsCell(row.writeMs),
                                    row.outcome == Outcome::ProgrammedLate ? TimeText(row.lateMs) : std::string(),
                                    cells.Of(context.package),
                                    cells.Of(context.version),
                                    cells.Of(context.tool),
                                    logCells[row.log]}) {
      out += cell;
      out += ',';
    }
    // Written outside the loop because the last cell takes no comma after it.
    out += std::to_string(row.line);
    out += "\r\n";
    if (out.size() >= kPiece) {
      write(out);
      out.clear();
    }
  }
  write(out);
}

}  // namespace vexa::cli
