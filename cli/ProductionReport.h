#pragma once
// The line's production record (vexa-update report): the logs of any number
// of stations, read line by line into one compact row per attempt, and the
// figures a shift asks of them (docs/production-record.md says what each
// one counts).
//
// Reading is streaming and never fails: a line that is no record (damaged,
// foreign, overlong, of a result this tool never writes) is counted with its
// reason and passed over. The same record read twice (a log collected twice,
// a shipper that sent a line again) counts once. A write that went out late
// is logged as two lines, the failure and then "programmed-late": they are
// one attempt, programmed.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/BenchLedger.h"

namespace vexa::cli {

using WallTime = std::chrono::system_clock::time_point;

// Texts that many rows share, each kept once; 0 is the empty text.
class TextPool {
 public:
  TextPool();
  std::uint32_t Id(const std::string& text);
  const std::string& Text(std::uint32_t id) const { return texts_[id]; }
  std::size_t Size() const { return texts_.size(); }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// Why a line is no record.
enum class SkipReason : std::uint8_t { NotJson, NotRecord, BadTime, UnknownResult, Overlong };
inline constexpr std::size_t kSkipReasons = 5;
// "not JSON (damaged or cut short)", ...
const char* SkipReasonWords(SkipReason reason);
// "not-json", ...: the reason's name in JSON.
const char* SkipReasonName(SkipReason reason);

// What one log held.
struct LogTally {
  static constexpr std::size_t kShownLines = 5;
  std::string name;  // as given
  std::size_t records = 0;
  std::array<std::size_t, kSkipReasons> skipped{};
  std::array<std::vector<std::size_t>, kSkipReasons> skippedLines{};  // the first kShownLines of each reason
  std::size_t Skipped() const;
};

enum class Outcome : std::uint8_t {
  Programmed,
  ProgrammedLate,  // its write went out after its failure was logged
  ConnectFailed,
  WriteFailed,
};
inline bool IsProgrammed(Outcome outcome) {
  return outcome == Outcome::Programmed || outcome == Outcome::ProgrammedLate;
}
// The result as the log names it.
const char* OutcomeWords(Outcome outcome);

// What a record says of where it was made and with what; many rows share one.
struct RowContext {
  std::uint32_t station, host, operatorName, order, package, version, tool;  // into texts
};
// Why an attempt failed.
struct RowCause {
  std::uint32_t stage, message, platform;  // into texts; platform: "EPROTO", "error 32" or empty
};

inline constexpr std::int32_t kNoMs = -1;

// One attempt.
struct AttemptRow {
  std::int64_t timeMs = 0;                                     // of its first line, since 1970 (UTC)
  std::int64_t lateMs = 0;                                     // of its programmed-late line, when it has one (else 0)
  std::uint32_t log = 0;                                       // into logs
  std::uint32_t line = 0;                                      // of its first line in that log
  std::uint32_t context = 0, serial = 0, port = 0, cause = 0;  // cause 0: none
  std::int32_t searchMs = kNoMs, connectMs = kNoMs, writeMs = kNoMs;
  Outcome outcome = Outcome::Programmed;
  // A programmed-late line whose failure was among no log read.
  bool lateAlone = false;
};

// Every attempt the logs record, each once, in time order.
struct ProductionRecord {
  std::vector<AttemptRow> attempts;
  TextPool texts;
  std::vector<RowContext> contexts;
  std::vector<RowCause> causes;  // [0]: none
  std::vector<LogTally> logs;
  std::size_t duplicates = 0;  // records read again, counted once
  std::size_t lateLines = 0;   // programmed-late lines that settled their attempt

  const std::string& Station(const AttemptRow& row) const { return texts.Text(contexts[row.context].station); }
  const std::string& Serial(const AttemptRow& row) const { return texts.Text(row.serial); }
};

// Reads logs as they arrive, then gives the record they make.
class ProductionRecordReader {
 public:
  ProductionRecordReader();
  // The next log, named as it is to be told.
  void StartLog(std::string name);
  // The next text of the current log, in order, in pieces of any size.
  void Take(std::string_view text);
  // The current log has ended: a last line without its line end counts too.
  void EndLog();
  // The record of every log read: sorted, each record once, late outcomes
  // joined to their attempts.
  ProductionRecord Finish();

 private:
  class Reading;
  void TakeRecord(std::size_t line, const LogRecord& record);
  void Skip(std::size_t line, SkipReason reason);
  std::uint32_t ContextOf(const LogRecord& record);
  std::uint32_t CauseOf(const LogRecord& record);

  ProductionRecord record_;
  LogLines lines_;
  LogRecord read_;
  std::unordered_map<std::string, std::uint32_t> contextIds_, causeIds_;
};

// The span a report covers: attempts at or after `since`, before `until`.
struct ReportSpan {
  std::optional<WallTime> since;
  std::optional<WallTime> until;
  bool Holds(std::int64_t timeMs) const;
};

// What a group of attempts came to.
struct YieldFigures {
  std::size_t attempts = 0;
  std::size_t failed = 0;      // attempts that ended failed
  std::size_t programmed = 0;  // recorders programmed
  std::size_t attempted = 0;   // recorders attempted
  std::size_t firstPass = 0;   // of those, programmed at their first attempt
  // firstPass / attempted; none when nothing was attempted.
  std::optional<double> FirstPassYield() const;
};

struct StationFigures {
  std::string station;
  YieldFigures figures;
};

struct HourFigures {
  std::int64_t hourMs = 0;  // its start, UTC
  YieldFigures all;
  std::vector<StationFigures> stations;  // by name
};

struct CauseFigures {
  std::uint32_t cause = 0;  // into the record's causes
  std::size_t failed = 0;
};

struct PortFigures {
  std::string station;
  std::string port;  // empty: none named
  std::size_t attempts = 0;
  std::size_t failed = 0;
};

// A recorder that failed in the span and that no log read records as
// programmed.
struct UnprogrammedRecorder {
  std::string serial;
  std::size_t attempts = 0;          // in the span
  const AttemptRow* last = nullptr;  // its last attempt
};

// A serial number programmed more than once in the span.
struct RepeatedSerial {
  std::string serial;
  std::vector<const AttemptRow*> programmings;  // in time order
};

struct PackageFigures {
  std::string package, version;  // as the records name them; empty: not named
  std::size_t attempts = 0;
};

// The figures of the attempts in a span. They point into the record they
// were taken from, which must outlive them.
struct ProductionFigures {
  std::optional<std::int64_t> firstMs, lastMs;  // the first and last attempt in the span
  std::vector<PackageFigures> packages;         // most attempts first
  YieldFigures all;
  std::vector<StationFigures> stations;                // by name
  std::vector<HourFigures> hours;                      // in time order, those with attempts
  std::vector<CauseFigures> causes;                    // most failures first
  std::vector<PortFigures> ports;                      // most failures first
  std::vector<UnprogrammedRecorder> neverProgrammed;   // by their last attempt
  std::size_t failedWithoutSerial = 0;                 // failed attempts of recorders without a serial number
  std::vector<RepeatedSerial> programmedMoreThanOnce;  // by their first programming
  // The attempts in the span, in time order, each with its number among its
  // recorder's attempts in the span (1 for the first; always 1 without a
  // serial number).
  struct NumberedAttempt {
    const AttemptRow* row;
    std::uint32_t number;
  };
  std::vector<NumberedAttempt> attemptsInSpan;
};

ProductionFigures FiguresOf(const ProductionRecord& record, const ReportSpan& span);

}  // namespace vexa::cli
