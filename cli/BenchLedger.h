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
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/AttemptResult.h"

namespace vexa::cli {

// Where a record was made: the computer, as the system names it, and the
// station, operator and work order the command line named
// (docs/production-record.md).
struct RecordPlace {
  std::string host;
  std::string station;       // the host's name unless --station named another
  std::string operatorName;  // empty: none given
  std::string order;         // empty: none given
};

// The version of the record's fields that LineOf writes as "schema"; a line
// without it is of version 1, before the station, operator and work order.
inline constexpr int kRecordSchema = 2;

// The fields of one line of the log that its readers use, each as the line
// holds it; a field that is absent, or not of its type, is unset.
struct LogRecord {
  std::optional<std::string> time, result, serial, port, host, station, operatorName, order, package, version, tool;
  // "error": its stage, our words, the platform's symbolic name and code.
  std::optional<std::string> errorStage, errorMessage, errorName;
  std::optional<std::int64_t> errorCode;
  // "ms": each stage's milliseconds.
  std::optional<std::int64_t> searchMs, connectMs, writeMs;
};

// What one line of the log is: a record of an attempt (an object with a
// "result", a "serial" and a "time" of the log's form), nothing (blank), or
// why it is no record.
enum class LineKind { Record, Blank, NotJson, NotRecord, BadTime };

// Reads one line, without its line end (a carriage return left at its end is
// dropped). Nothing but the fields above is kept; a line of any content
// never throws.
LineKind ReadLogLine(std::string_view line, LogRecord& record);

// The log's text cut into lines as it arrives: each whole line once, in
// order, numbered from 1; the text after the last line end waits for the
// rest of its line; a line longer than kMaxLogLineBytes is passed over
// without being kept.
class LogLines {
 public:
  static constexpr std::size_t kMaxLogLineBytes = 64 * 1024;

  class Reader {
   public:
    virtual void Line(std::size_t number, std::string_view line) = 0;
    virtual void Overlong(std::size_t number) = 0;

   protected:
    ~Reader() = default;
  };

  // Takes the next text of the file.
  void Take(std::string_view text, Reader& reader);
  // The file has ended: a last line without its line end is read too.
  void Finish(Reader& reader);
  // What comes next is the file's text from its first line again.
  void StartAgain();

 private:
  void EndLine(Reader& reader);

  std::string pending_;
  bool overlong_ = false;  // the pending line passed kMaxLogLineBytes and is being skipped
  std::size_t lineNumber_ = 0;
};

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
  static constexpr std::size_t kMaxLineBytes = LogLines::kMaxLogLineBytes;

  // The line for one attempt, at `when`, made at `place`, with its line
  // end: the attempt's own JSON object (JsonForms.h) and the log's fields,
  // "time", "package", "version", "tool", "host", "station", "schema", and
  // "operator" and "order" when given.
  static std::string LineOf(const AttemptResult& result, WallTime when, const RecordPlace& place);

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
  class Reading;

  LogLines lines_;
  LogRecord record_;  // the line being read
  Tally tally_;
  std::map<std::string, WallTime> programmed_;                                    // by serial number, those with one
  std::multimap<std::pair<std::string, std::string>, WallTime> programmedThere_;  // by serial number and port
};

// RFC 3339 in UTC with milliseconds, as the log writes it: 2026-12-15T10:00:00.250Z.
std::string Rfc3339Utc(std::chrono::system_clock::time_point when);
// "2026-12-15T10:00:00.250Z" as the log writes it; none for anything else.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text);
// RFC 3339 with its time zone, as a person gives a time: "Z" or a numeric
// offset ("2026-12-15T11:00:00+01:00"), with or without a fraction of a
// second (up to nanoseconds); none for anything else.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text);

// What the readings skipped, in words, or empty when nothing was:
// "bench.log: 2 lines skipped (lines 4, 9): not records of vexa-update".
std::string SkippedWords(const std::string& file, const BenchLedger::Tally& tally);

}  // namespace vexa::cli
