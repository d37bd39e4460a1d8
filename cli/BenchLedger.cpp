/*
 * Writes attempts as log lines and reads such lines back to tell which recorders were programmed.
 * LineOf makes one line; Take accepts text in pieces of any size, cuts it at newlines and hands
 * each whole line to TakeLine, which checks it and indexes successes by serial and by serial with
 * port. ProgrammedAt and ProgrammedThereSince answer from those indexes. Unusable lines are
 * tallied, and SkippedWords reports them.
 */
#include "cli/BenchLedger.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/JsonForms.h"
#include "cli/Terminal.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

// The presence test must come first: operator[] on a const object needs the key to exist.
bool IsString(const Json& record, const char* field) { return record.contains(field) && record[field].is_string(); }

// A line for another package or version is still a valid record, but does not mark the recorder as
// programmed.
bool WritesOurRecord(const Json& record) {
  return IsString(record, "package") && IsString(record, "version") && record["package"] == VEXA_PACKAGE_IDENTIFIER &&
         record["version"] == VEXA_VERSION_TEXT;
}

// A later line may settle an attempt as done after all.
bool SaysProgrammed(const std::string& result) { return result == "programmed" || result == "programmed-late"; }

// Returns -1 at the first character that is not a digit, signs and spaces included. The caller
// must have checked that the range lies inside the text.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The result has the exact 24-character form that ParseRfc3339Utc demands, so a change to one
// needs the other.
std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(when);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

// Takes that one form only: an offset such as +00:00 or a missing fraction gives nullopt. The
// length is checked first, which makes the fixed positions below valid to read.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS.mmmZ
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2), ms = Digits(text, 20, 3);
  // Second 60 is let through for a leap second and rolls over: 23:59:60.000 becomes 00:00:00.000
  // of the next day.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60 || ms < 0) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks, such as 2026-02-30 or month 13.
  if (!date.ok()) return std::nullopt;
  // The clock counts nanoseconds in 64 bits, about 292 years either side of
  // 1970: a day outside that is no time the log wrote, and would overflow it.
  const sys_days when(date);
  // The spare day at each end leaves room for the time of day added below.
  if (when < ceil<days>(system_clock::time_point::min()) + days(1) ||
      when > floor<days>(system_clock::time_point::max()) - days(1)) {
    return std::nullopt;
  }
  return system_clock::time_point(when) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// The closing newline is what Take cuts at; without it the next line would run into this one and
// both would be skipped as one.
std::string BenchLedger::LineOf(const AttemptResult& result, WallTime when, const std::string& host) {
  Json line = AttemptJson(result);
  line["time"] = Rfc3339Utc(when);
  line["package"] = VEXA_PACKAGE_IDENTIFIER;
  line["version"] = VEXA_VERSION_TEXT;
  line["tool"] = "vexa-update " VEXA_VERSION_TEXT;
  line["host"] = host;
  return Dump(line) + "\n";
}

// An unfinished line waits in pending_ for the next call: "ab" and then "c\nd" gives the line
// "abc" and keeps "d". A last line without its newline is not read until the newline comes.
void BenchLedger::Take(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (!overlong_) {
      // Checked before appending, so pending_ never grows past the limit; the rest of such a line
      // is dropped up to its newline.
      if (pending_.size() + piece.size() > kMaxLineBytes) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    // Counted before the line is judged, so that Skip notes the right number; blank lines count
    // too.
    ++lineNumber_;
    if (overlong_) {
      Skip();
    } else {
      TakeLine(pending_);
    }
    pending_.clear();
    overlong_ = false;
    text.remove_prefix(end + 1);
  }
}

// For reading from the first line again. The tally and the indexes stay, so lines taken twice are
// tallied twice.
void BenchLedger::StartAgain() {
  pending_.clear();
  overlong_ = false;
  lineNumber_ = 0;
}

void BenchLedger::Skip() {
  ++tally_.skipped;
  if (tally_.skippedLines.size() < kShownSkips) tally_.skippedLines.push_back(lineNumber_);
}

void BenchLedger::TakeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;  // a blank line says nothing and harms nothing
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  const Json record = Json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !IsString(record, "result") || !IsString(record, "serial") ||
      !IsString(record, "time")) {
    return Skip();
  }
  const auto time = ParseRfc3339Utc(record["time"].get<std::string>());
  if (!time) return Skip();
  // Failed attempts and other versions count as records too; the next line keeps them out of the
  // indexes.
  ++tally_.records;
  if (!SaysProgrammed(record["result"].get<std::string>()) || !WritesOurRecord(record)) return;
  const std::string serial = record["serial"].get<std::string>();
  // An empty serial cannot tell recorders apart, so it is indexed only together with a port.
  if (!serial.empty()) {
    const auto [at, inserted] = programmed_.emplace(serial, *time);
    // Keeps the earliest time whatever the order of the lines: 10:05 and then 10:00 leaves 10:00.
    if (!inserted && *time < at->second) at->second = *time;
  }
  if (IsString(record, "port"))
    programmedThere_.emplace(std::make_pair(serial, record["port"].get<std::string>()), *time);
}

std::optional<BenchLedger::WallTime> BenchLedger::ProgrammedAt(const std::string& jsonSerial) const {
  const auto found = programmed_.find(jsonSerial);
  if (found == programmed_.end()) return std::nullopt;
  return found->second;
}

// The port must match exactly, and a time equal to `since` counts.
bool BenchLedger::ProgrammedThereSince(const std::string& jsonSerial, const std::string& port, WallTime since) const {
  const auto [first, last] = programmedThere_.equal_range(std::make_pair(jsonSerial, port));
  for (auto it = first; it != last; ++it) {
    if (it->second >= since) return true;
  }
  return false;
}

std::string SkippedWords(const std::string& file, const BenchLedger::Tally& tally) {
  if (tally.skipped == 0) return {};
  std::string lines;
  for (const std::size_t line : tally.skippedLines) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
  // The tally counts every skip but holds only the first line numbers; the dots stand for the
  // others.
  if (tally.skipped > tally.skippedLines.size()) lines += ", ...";
  return file + ": " + std::to_string(tally.skipped) + (tally.skipped == 1 ? " line" : " lines") + " skipped (" +
         (tally.skipped == 1 ? "line " : "lines ") + lines + "): not records of vexa-update";
}

}  // namespace vexa::cli
