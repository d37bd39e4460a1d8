/*
 * Reads attempt logs into one record of rows and works out production figures from it. For each
 * log the caller runs StartLog, Take for its text and EndLog; a single Finish then sorts the rows,
 * drops those read twice and joins late lines to their failures. FiguresOf picks the rows within a
 * span and counts yields, packages, failures and recorders from them. Rows hold ids into a shared
 * text pool instead of strings, so equal ids mean equal texts, and id 0 is the empty text.
 */
#include "cli/ProductionReport.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

namespace vexa::cli {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// A programmed-late line follows its failure's line by the rest of the
// kernel's USB timeout; a minute leaves room for a slow machine and no room
// for an earlier attachment's failure.
constexpr std::int64_t kLateLineWithinMs = 60 * 1000;
constexpr std::int64_t kHourMs = 3600 * 1000;

// The match is exact; any other word gives nothing, and the line is then skipped as UnknownResult.
std::optional<Outcome> OutcomeOf(const std::string& result) {
  if (result == "programmed") return Outcome::Programmed;
  if (result == "programmed-late") return Outcome::ProgrammedLate;
  if (result == "connect-failed") return Outcome::ConnectFailed;
  if (result == "write-failed") return Outcome::WriteFailed;
  return std::nullopt;
}

// A time that is negative or does not fit 32 bits becomes kNoMs, as a missing one does, instead of
// wrapping into a false figure.
std::int32_t StageMs(const std::optional<std::int64_t>& ms) {
  return ms && *ms >= 0 && *ms <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(*ms) : kNoMs;
}

std::int64_t MillisecondsOf(WallTime time) { return duration_cast<milliseconds>(time.time_since_epoch()).count(); }

// The first whole millisecond at or after `time`.
std::int64_t CeilMilliseconds(WallTime time) {
  return std::chrono::ceil<milliseconds>(time.time_since_epoch()).count();
}

// The start of the hour in milliseconds, not the hour's number: 5,400,000 gives 3,600,000.
// Division rounds towards zero, so a time before 1970 needs one hour less: -1 gives quotient 0
// with a negative remainder, hence -3,600,000.
std::int64_t HourOf(std::int64_t timeMs) {
  const std::int64_t hour = timeMs / kHourMs;
  return (timeMs % kHourMs < 0 ? hour - 1 : hour) * kHourMs;
}

// The empty text is static so that a reference to it stays valid; ContextOf and CauseOf keep
// pointers to what this returns.
const std::string& TextOr(const std::optional<std::string>& text) {
  static const std::string kNone;
  return text ? *text : kNone;
}

// The texts a key joins, apart.
void AppendField(std::string& key, const std::string& field) {
  // Without the separator the fields "ab", "c" and "a", "bc" would join into the same key and
  // share one id.
  key += field;
  key += '\x1f';
}

}  // namespace

// Gives the empty text id 0 before anything else can take it. The counting below relies on this
// when it reads serial 0 as "no serial number".
TextPool::TextPool() : texts_{std::string()} { ids_.emplace(std::string(), 0); }

// The size before insertion is the new text's id and also its index in texts_, so the two must
// grow together. A known text gets its old id back, and nothing is added.
std::uint32_t TextPool::Id(const std::string& text) {
  const auto [at, inserted] = ids_.emplace(text, static_cast<std::uint32_t>(texts_.size()));
  if (inserted) texts_.push_back(text);
  return at->second;
}

const char* SkipReasonWords(SkipReason reason) {
  switch (reason) {
    case SkipReason::NotJson: return "not JSON (damaged or cut short)";
    case SkipReason::NotRecord: return "not a record of an attempt (another program's)";
    case SkipReason::BadTime: return "a time not in the log's form";
    case SkipReason::UnknownResult: return "a result vexa-update does not write";
    case SkipReason::Overlong: break;
  }
  return "longer than 64 KiB";
}

const char* SkipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::NotJson: return "not-json";
    case SkipReason::NotRecord: return "not-a-record";
    case SkipReason::BadTime: return "bad-time";
    case SkipReason::UnknownResult: return "unknown-result";
    case SkipReason::Overlong: break;
  }
  return "overlong";
}

std::size_t LogTally::Skipped() const {
  std::size_t total = 0;
  for (const std::size_t count : skipped) total += count;
  return total;
}

const char* OutcomeWords(Outcome outcome) {
  switch (outcome) {
    case Outcome::Programmed: return "programmed";
    case Outcome::ProgrammedLate: return "programmed-late";
    case Outcome::ConnectFailed: return "connect-failed";
    case Outcome::WriteFailed: break;
  }
  return "write-failed";
}

// The span includes since and excludes until, so spans that meet share no attempt; a missing bound
// is open. Rows hold whole milliseconds, so bounds are rounded up: a since of 10.2 ms becomes 11,
// which leaves out a row at 10.
bool ReportSpan::Holds(std::int64_t timeMs) const {
  if (since && timeMs < CeilMilliseconds(*since)) return false;
  if (until && timeMs >= CeilMilliseconds(*until)) return false;
  return true;
}

// With nothing attempted there is no yield, rather than 0 divided by 0; 3 first passes of 4
// attempted give 0.75.
std::optional<double> YieldFigures::FirstPassYield() const {
  if (attempted == 0) return std::nullopt;
  return static_cast<double>(firstPass) / static_cast<double>(attempted);
}

// Each line of the current log, to the reader.
class ProductionRecordReader::Reading final : public LogLines::Reader {
 public:
  explicit Reading(ProductionRecordReader& reader) : reader_(reader) {}
  void Line(std::size_t number, std::string_view line) override {
    // read_ is filled anew for each line, so TakeRecord has to copy what it keeps.
    switch (ReadLogLine(line, reader_.read_)) {
      // A blank line counts neither as a record nor as skipped.
      case LineKind::Blank: return;
      case LineKind::Record: return reader_.TakeRecord(number, reader_.read_);
      case LineKind::NotJson: return reader_.Skip(number, SkipReason::NotJson);
      case LineKind::NotRecord: return reader_.Skip(number, SkipReason::NotRecord);
      case LineKind::BadTime: return reader_.Skip(number, SkipReason::BadTime);
    }
  }
  void Overlong(std::size_t number) override { reader_.Skip(number, SkipReason::Overlong); }

 private:
  ProductionRecordReader& reader_;
};

// Cause 0 is three empty texts and has no key in causeIds_, so the ids CauseOf gives out start at
// 1, even for a failure whose line says nothing of its error.
ProductionRecordReader::ProductionRecordReader() { record_.causes.push_back(RowCause{0, 0, 0}); }

// Must come before the log's first text: records and skipped lines are counted on the last entry
// of logs. The line splitter starts afresh, so that nothing is carried over from the log before.
void ProductionRecordReader::StartLog(std::string name) {
  record_.logs.push_back(LogTally{});
  record_.logs.back().name = std::move(name);
  lines_.StartAgain();
}

// Reading holds just a reference and can be made anew for each call; what has to last from one
// piece of text to the next is in lines_.
void ProductionRecordReader::Take(std::string_view text) {
  Reading reading(*this);
  lines_.Take(text, reading);
}

void ProductionRecordReader::EndLog() {
  Reading reading(*this);
  lines_.Finish(reading);
}

void ProductionRecordReader::Skip(std::size_t line, SkipReason reason) {
  LogTally& tally = record_.logs.back();
  const auto index = static_cast<std::size_t>(reason);
  ++tally.skipped[index];
  // The count goes on without limit, but no more than the first kShownLines line numbers are kept
  // for each reason, so a large foreign file cannot fill the memory with them.
  if (tally.skippedLines[index].size() < LogTally::kShownLines) tally.skippedLines[index].push_back(line);
}

std::uint32_t ProductionRecordReader::ContextOf(const LogRecord& record) {
  // A line of an older version names no station: its host is its station.
  const std::string& host = TextOr(record.host);
  const std::string& station = record.station && !record.station->empty() ? *record.station : host;
  // The key joins the fields in this order, and RowContext is built from the same positions below,
  // so a new field has to be added in both places.
  const std::string* fields[] = {&station,
                                 &host,
                                 &TextOr(record.operatorName),
                                 &TextOr(record.order),
                                 &TextOr(record.package),
                                 &TextOr(record.version),
                                 &TextOr(record.tool)};
  std::string key;
  for (const std::string* field : fields) AppendField(key, *field);
  // The id is the size of contexts before the new entry goes in, thus its index. Many rows share
  // one context, and each then costs a single number.
  const auto [at, inserted] = contextIds_.emplace(std::move(key), static_cast<std::uint32_t>(record_.contexts.size()));
  if (inserted) {
    TextPool& texts = record_.texts;
    record_.contexts.push_back(RowContext{texts.Id(*fields[0]), texts.Id(*fields[1]), texts.Id(*fields[2]),
                                          texts.Id(*fields[3]), texts.Id(*fields[4]), texts.Id(*fields[5]),
                                          texts.Id(*fields[6])});
  }
  return at->second;
}

std::uint32_t ProductionRecordReader::CauseOf(const LogRecord& record) {
  std::string platform = TextOr(record.errorName);
  // The error's name is preferred; a code without one becomes words, so that code 5 is grouped
  // under "error 5".
  if (platform.empty() && record.errorCode) platform = "error " + std::to_string(*record.errorCode);
  const std::string* fields[] = {&TextOr(record.errorStage), &TextOr(record.errorMessage), &platform};
  std::string key;
  for (const std::string* field : fields) AppendField(key, *field);
  const auto [at, inserted] = causeIds_.emplace(std::move(key), static_cast<std::uint32_t>(record_.causes.size()));
  if (inserted) {
    TextPool& texts = record_.texts;
    record_.causes.push_back(RowCause{texts.Id(*fields[0]), texts.Id(*fields[1]), texts.Id(*fields[2])});
  }
  return at->second;
}

// The result is checked first, so that a line with an unknown one counts as skipped and not as a
// record. Result, time and serial are dereferenced untested: this may be called solely for lines
// that ReadLogLine accepted as records.
void ProductionRecordReader::TakeRecord(std::size_t line, const LogRecord& record) {
  const std::optional<Outcome> outcome = OutcomeOf(*record.result);
  if (!outcome) return Skip(line, SkipReason::UnknownResult);
  ++record_.logs.back().records;
  AttemptRow row;
  row.timeMs = MillisecondsOf(*ParseRfc3339Utc(*record.time));
  row.log = static_cast<std::uint32_t>(record_.logs.size() - 1);
  // A line number beyond 32 bits stays at the largest value instead of wrapping to a small, wrong
  // one.
  row.line = static_cast<std::uint32_t>(std::min<std::size_t>(line, std::numeric_limits<std::uint32_t>::max()));
  row.context = ContextOf(record);
  row.serial = record_.texts.Id(*record.serial);
  row.port = record_.texts.Id(record.port.value_or(std::string()));
  row.outcome = *outcome;
  // Rows that programmed keep the default cause, so that a cause cannot make two of them differ.
  if (!IsProgrammed(*outcome)) row.cause = CauseOf(record);
  // Until its failure is found, a programmed-late line stands alone.
  if (*outcome == Outcome::ProgrammedLate) row.lateAlone = true, row.lateMs = row.timeMs;
  row.searchMs = StageMs(record.searchMs);
  row.connectMs = StageMs(record.connectMs);
  row.writeMs = StageMs(record.writeMs);
  record_.attempts.push_back(row);
}

namespace {

// What a record says, apart from where it was read: two rows alike in it
// are one record read twice.
auto Content(const AttemptRow& row) {
  // The log and line are left out on purpose, and so are lateAlone and lateMs, which at this stage
  // follow from the outcome and the time. The tuple holds references into the row, so it must not
  // outlive it.
  return std::tie(row.timeMs, row.context, row.serial, row.port, row.outcome, row.cause, row.searchMs, row.connectMs,
                  row.writeMs);
}

// Rows in time order; at one time by station, serial number and port, so
// that the order does not depend on which log came first; then by where they
// were read.
void SortRows(ProductionRecord& record) {
  const auto text = [&record](std::uint32_t id) -> const std::string& { return record.texts.Text(id); };
  std::sort(record.attempts.begin(), record.attempts.end(), [&](const AttemptRow& a, const AttemptRow& b) {
    if (a.timeMs != b.timeMs) return a.timeMs < b.timeMs;
    const RowContext& ca = record.contexts[a.context];
    const RowContext& cb = record.contexts[b.context];
    // Ids are enough to tell texts apart, but their order is the order of reading; the texts
    // themselves are compared to sort them.
    if (ca.station != cb.station) return text(ca.station) < text(cb.station);
    if (a.serial != b.serial) return text(a.serial) < text(b.serial);
    if (a.port != b.port) return text(a.port) < text(b.port);
    // Rows of equal content have to end up next to each other, because DropDuplicates compares
    // neighbours alone.
    if (Content(a) != Content(b)) return Content(a) < Content(b);
    // Settles the order of exact copies, and with it which one survives: the one from the log
    // whose name sorts first.
    return std::tie(record.logs[a.log].name, a.log, a.line) < std::tie(record.logs[b.log].name, b.log, b.line);
  });
}

void DropDuplicates(ProductionRecord& record) {
  std::vector<AttemptRow>& rows = record.attempts;
  // Needs sorted rows. The first row of each run of equals stays; three copies of a record count
  // as two duplicates. The tallies of the logs are not changed, so they still count the copies.
  const auto end = std::unique(rows.begin(), rows.end(),
                               [](const AttemptRow& a, const AttemptRow& b) { return Content(a) == Content(b); });
  record.duplicates = static_cast<std::size_t>(rows.end() - end);
  rows.erase(end, rows.end());
}

struct PlaceKey {
  std::uint32_t context, serial, port;
  bool operator==(const PlaceKey&) const = default;
};
struct PlaceKeyHash {
  std::size_t operator()(const PlaceKey& key) const {
    // Large ids overlap in the shifted bits. That costs time at worst, as the key's own comparison
    // still tells such places apart.
    return std::hash<std::uint64_t>()((std::uint64_t{key.context} << 40) ^ (std::uint64_t{key.serial} << 20) ^
                                      key.port);
  }
};

// A programmed-late line settles the last write failure of the same
// recorder at the same place, logged shortly before it: the two are one
// attempt, programmed once.
void JoinLateLines(ProductionRecord& record) {
  // Works on rows in time order and free of duplicates: a second copy of a late line would find
  // its failure already settled and stand as another attempt.
  std::vector<AttemptRow>& rows = record.attempts;
  std::unordered_map<PlaceKey, std::size_t, PlaceKeyHash> lastWriteFailure;
  std::vector<bool> joined(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    AttemptRow& row = rows[i];
    const PlaceKey key{row.context, row.serial, row.port};
    if (row.outcome == Outcome::WriteFailed) {
      // A newer write failure at the same place replaces the older one, so a late line settles the
      // nearest.
      lastWriteFailure[key] = i;
      continue;
    }
    if (!row.lateAlone) continue;
    const auto failure = lastWriteFailure.find(key);
    // The rows are sorted, so the difference is not negative. A failure at 10:00:00 is joined by a
    // late line at 10:00:05 (5,000 ms) and still at 10:01:00 (60,000 ms), but not at 10:01:01;
    // that line stays a row of its own.
    if (failure == lastWriteFailure.end() || row.timeMs - rows[failure->second].timeMs > kLateLineWithinMs) continue;
    AttemptRow& failed = rows[failure->second];
    // The failure's row stays and keeps its own time, so the attempt counts in the hour it was
    // made; lateMs records when it turned out to be programmed.
    failed.outcome = Outcome::ProgrammedLate;
    failed.lateMs = row.timeMs;
    // One failure can settle one late line; a second late line has to find another failure.
    lastWriteFailure.erase(failure);
    joined[i] = true;
    ++record.lateLines;
  }
  // Rows are removed after the loop, since lastWriteFailure holds positions that an earlier
  // removal would shift. The rows kept move forward in their old order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!joined[i]) rows[kept++] = rows[i];
  }
  rows.resize(kept);
}

}  // namespace

ProductionRecord ProductionRecordReader::Finish() {
  // Takes the record out of the reader, which is not to be fed afterwards. The three steps below
  // depend on their order: sorting brings copies together, and joining needs both the time order
  // and the copies gone.
  ProductionRecord record = std::move(record_);
  SortRows(record);
  DropDuplicates(record);
  JoinLateLines(record);
  return record;
}

namespace {

// Cannot be mistaken for an hour: HourOf returns multiples of 3,600,000, and this value is not
// one.
constexpr std::int64_t kNoHour = std::numeric_limits<std::int64_t>::min();

// What counting one group of attempts (a station's, or every station's)
// keeps of each recorder with a serial number, by its text id: the rows are
// in time order, so each recorder's first attempt comes first and each hour
// comes whole.
class RecorderStates {
 public:
  // The vectors are indexed directly by text id, so serials must be the size of the whole pool,
  // not the number of recorders.
  explicit RecorderStates(std::size_t serials)
      : first_(serials, First::NotYet),
        programmed_(serials, false),
        attemptedHour_(serials, kNoHour),
        programmedHour_(serials, kNoHour) {}

  // Counts one group's attempts into its figures over the span and those of
  // each hour (hourFigures(hour), asked once an hour), then forgets the
  // group's recorders for the next group.
  template <typename HourFigures>
  void Count(const std::vector<const AttemptRow*>& rows, YieldFigures& span, HourFigures&& hourFigures) {
    std::int64_t hour = kNoHour;
    YieldFigures* inHour = nullptr;
    for (const AttemptRow* row : rows) {
      // The first row differs from kNoHour, so inHour is set before it is used. The pointer is
      // kept for the whole hour, so hourFigures has to return a reference that stays valid.
      if (HourOf(row->timeMs) != hour) {
        hour = HourOf(row->timeMs);
        inHour = &hourFigures(hour);
      }
      const bool programmed = IsProgrammed(row->outcome);
      // Attempts and failures are counted for each row; attempted, firstPass and programmed count
      // recorders and are dealt with below.
      for (YieldFigures* figures : {&span, inHour}) {
        ++figures->attempts;
        if (!programmed) ++figures->failed;
      }
      if (row->serial == 0) {
        CountAlone(programmed, span);
        CountAlone(programmed, *inHour);
      } else {
        CountFollowed(row->serial, programmed, hour, span, *inHour);
      }
    }
    // Resets just the entries this group touched, so that the work grows with the rows and not
    // with the pool's size for every station.
    for (const AttemptRow* row : rows) Forget(row->serial);
  }

 private:
  enum class First : std::uint8_t { NotYet, Programmed, Failed };

  // A recorder without a serial number: each attempt is one of its own.
  static void CountAlone(bool programmed, YieldFigures& figures) {
    ++figures.attempted;
    if (!programmed) return;
    ++figures.firstPass;
    ++figures.programmed;
  }
  void CountFollowed(std::uint32_t serial, bool programmed, std::int64_t hour, YieldFigures& span,
                     YieldFigures& inHour) {
    // Must run before the hour's part, which reads first_. A recorder that fails at 9:50 and is
    // programmed at 9:55 and again at 10:05 counts in the span once as attempted, once as
    // programmed and not as a first pass. Hours 9 and 10 each count it as attempted and
    // programmed, so the hours can add up to more than the span.
    if (first_[serial] == First::NotYet) {
      first_[serial] = programmed ? First::Programmed : First::Failed;
      ++span.attempted;
      if (programmed) ++span.firstPass;
    }
    // In the hours, the first pass is still the first attempt's.
    if (attemptedHour_[serial] != hour) {
      attemptedHour_[serial] = hour;
      ++inHour.attempted;
      if (first_[serial] == First::Programmed) ++inHour.firstPass;
    }
    if (!programmed) return;
    if (!programmed_[serial]) {
      programmed_[serial] = true;
      ++span.programmed;
    }
    if (programmedHour_[serial] != hour) {
      programmedHour_[serial] = hour;
      ++inHour.programmed;
    }
  }
  void Forget(std::uint32_t serial) {
    first_[serial] = First::NotYet;
    programmed_[serial] = false;
    attemptedHour_[serial] = programmedHour_[serial] = kNoHour;
  }

  std::vector<First> first_;
  std::vector<bool> programmed_;
  std::vector<std::int64_t> attemptedHour_, programmedHour_;
};

std::vector<StationFigures> StationsByName(const std::map<std::string, YieldFigures>& byStation) {
  std::vector<StationFigures> stations;
  for (const auto& [station, figures] : byStation) stations.push_back({station, figures});
  return stations;
}

struct HourTally {
  YieldFigures all;
  std::map<std::string, YieldFigures> stations;
};

// The span's attempts of each station, in time order, by station name.
std::map<std::string, std::vector<const AttemptRow*>> AttemptsByStation(const ProductionRecord& record,
                                                                        const ProductionFigures& figures) {
  // Several contexts can share a station, for example under two operators. ofContext remembers
  // each context's list, so the station's name is looked up once for each context and not for each
  // row. Pointers into a std::map stay valid as it grows.
  std::map<std::string, std::vector<const AttemptRow*>> byStation;
  std::vector<std::vector<const AttemptRow*>*> ofContext(record.contexts.size(), nullptr);
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    std::vector<const AttemptRow*>*& rows = ofContext[numbered.row->context];
    if (rows == nullptr) rows = &byStation[record.Station(*numbered.row)];
    rows->push_back(numbered.row);
  }
  return byStation;
}

void CountYields(const ProductionRecord& record, ProductionFigures& figures) {
  RecorderStates recorders(record.texts.Size());
  std::map<std::int64_t, HourTally> byHour;
  std::vector<const AttemptRow*> all;
  all.reserve(figures.attemptsInSpan.size());
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) all.push_back(numbered.row);
  // All stations together are counted in a pass of their own, as their sum would be wrong. A
  // recorder that fails at station A and is then programmed at B is one attempted recorder without
  // a first pass here, but one attempted at A and one at B, where it even counts as a first pass.
  recorders.Count(all, figures.all, [&byHour](std::int64_t hour) -> YieldFigures& { return byHour[hour].all; });
  std::map<std::string, YieldFigures> byStation;
  for (const auto& [station, rows] : AttemptsByStation(record, figures)) {
    recorders.Count(rows, byStation[station], [&byHour, &station = station](std::int64_t hour) -> YieldFigures& {
      return byHour[hour].stations[station];
    });
  }
  figures.stations = StationsByName(byStation);
  // The map yields the hours in ascending order; an hour without attempts has no entry.
  for (const auto& [hour, tally] : byHour) figures.hours.push_back({hour, tally.all, StationsByName(tally.stations)});
}

void CountPackages(const ProductionRecord& record, ProductionFigures& figures) {
  std::map<std::pair<std::string, std::string>, std::size_t> byPackage;
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    const RowContext& context = record.contexts[numbered.row->context];
    ++byPackage[{record.texts.Text(context.package), record.texts.Text(context.version)}];
  }
  for (const auto& [package, attempts] : byPackage)
    figures.packages.push_back({package.first, package.second, attempts});
  // The most used package comes first; the stable sort leaves equal ones in the map's order, by
  // package and then version.
  std::stable_sort(figures.packages.begin(), figures.packages.end(),
                   [](const PackageFigures& a, const PackageFigures& b) { return a.attempts > b.attempts; });
}

void CountFailures(const ProductionRecord& record, ProductionFigures& figures) {
  std::map<std::uint32_t, std::size_t> byCause;
  std::map<std::pair<std::string, std::string>, PortFigures> byPort;
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    const AttemptRow& row = *numbered.row;
    const std::string& station = record.Station(row);
    const std::string& port = record.texts.Text(row.port);
    // The key holds the station as well, since the same port name at two stations is two different
    // places. Rows without a port share one entry for each station, under the empty name.
    PortFigures& portFigures = byPort[{station, port}];
    portFigures.station = station;
    portFigures.port = port;
    ++portFigures.attempts;
    if (IsProgrammed(row.outcome)) continue;
    ++portFigures.failed;
    ++byCause[row.cause];
  }
  for (const auto& [cause, failed] : byCause) figures.causes.push_back({cause, failed});
  // Most frequent first; causes with equal counts stay in the order of their ids, which is the
  // order they were first read in.
  std::stable_sort(figures.causes.begin(), figures.causes.end(),
                   [](const CauseFigures& a, const CauseFigures& b) { return a.failed > b.failed; });
  for (const auto& [where, port] : byPort) figures.ports.push_back(port);
  std::stable_sort(figures.ports.begin(), figures.ports.end(), [](const PortFigures& a, const PortFigures& b) {
    // More failures come first, and at equal failures fewer attempts, which is the worse rate: 3
    // failed of 5 stands before 3 of 40. Remaining ties keep the order of station and port.
    return std::tie(b.failed, a.attempts) < std::tie(a.failed, b.attempts);
  });
}

// Recorders that failed in the span and were never programmed in any log
// read, before or after it.
void FindNeverProgrammed(const ProductionRecord& record, ProductionFigures& figures) {
  std::vector<bool> programmedEver(record.texts.Size(), false);
  // Goes through the whole record and not just the span, so a recorder that failed on Monday and
  // was programmed on Tuesday is not listed in Monday's report.
  for (const AttemptRow& row : record.attempts) {
    if (IsProgrammed(row.outcome)) programmedEver[row.serial] = true;
  }
  std::unordered_map<std::uint32_t, UnprogrammedRecorder> failing;
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    const AttemptRow& row = *numbered.row;
    // Without a serial number a later success cannot be matched to the failure, so such failures
    // are just counted.
    if (row.serial == 0) {
      if (!IsProgrammed(row.outcome)) ++figures.failedWithoutSerial;
      continue;
    }
    // Past this line each row is a failure, because a recorder with any programmed row has been
    // passed over.
    if (programmedEver[row.serial]) continue;
    UnprogrammedRecorder& recorder = failing[row.serial];
    recorder.serial = record.Serial(row);
    ++recorder.attempts;
    // The rows come in time order, so the last assignment that stays is the latest attempt.
    recorder.last = &row;
  }
  for (auto& [serial, recorder] : failing) figures.neverProgrammed.push_back(std::move(recorder));
  // Both pointers lead into record.attempts, one vector in time order, so comparing addresses
  // sorts by the time of the last attempt. Without the sort the order would be the hash map's and
  // could vary.
  std::sort(figures.neverProgrammed.begin(), figures.neverProgrammed.end(),
            [](const UnprogrammedRecorder& a, const UnprogrammedRecorder& b) { return a.last < b.last; });
}

void FindProgrammedMoreThanOnce(const ProductionRecord& record, ProductionFigures& figures) {
  // The first pass counts programmings, the second lists those of recorders with at least two, so
  // that a recorder programmed once does not enter the list even for a moment.
  std::vector<std::uint32_t> programmings(record.texts.Size(), 0);
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    if (numbered.row->serial != 0 && IsProgrammed(numbered.row->outcome)) ++programmings[numbered.row->serial];
  }
  // Holds indexes and not references, because adding to programmedMoreThanOnce can move its
  // entries. Recorders are listed in the order of their first programming in the span.
  std::unordered_map<std::uint32_t, std::size_t> listed;  // into programmedMoreThanOnce
  for (const ProductionFigures::NumberedAttempt& numbered : figures.attemptsInSpan) {
    const AttemptRow& row = *numbered.row;
    if (row.serial == 0 || !IsProgrammed(row.outcome) || programmings[row.serial] < 2) continue;
    const auto [at, inserted] = listed.emplace(row.serial, figures.programmedMoreThanOnce.size());
    if (inserted) figures.programmedMoreThanOnce.push_back({record.Serial(row), {}});
    figures.programmedMoreThanOnce[at->second].programmings.push_back(&row);
  }
}

void NumberAttempts(const ProductionRecord& record, const ReportSpan& span, ProductionFigures& figures) {
  std::vector<std::uint32_t> attemptsOfSerial(record.texts.Size(), 0);
  for (const AttemptRow& row : record.attempts) {
    if (!span.Holds(row.timeMs)) continue;
    // Attempts are numbered within the span: a recorder tried three times before it and once in it
    // gets number 1. An attempt without a serial number is a recorder of its own and therefore
    // gets 1 too.
    const std::uint32_t number = row.serial != 0 ? ++attemptsOfSerial[row.serial] : 1;
    figures.attemptsInSpan.push_back({&row, number});
  }
  // The rows are in time order, so the ends of the list are the earliest and latest times; an
  // empty span leaves both as they were initialised.
  if (!figures.attemptsInSpan.empty()) {
    figures.firstMs = figures.attemptsInSpan.front().row->timeMs;
    figures.lastMs = figures.attemptsInSpan.back().row->timeMs;
  }
}

}  // namespace

// NumberAttempts has to run first, since each of the other steps reads attemptsInSpan. The figures
// point to rows inside record, so the record must outlive them and its attempts must not be
// changed meanwhile.
ProductionFigures FiguresOf(const ProductionRecord& record, const ReportSpan& span) {
  ProductionFigures figures;
  NumberAttempts(record, span, figures);
  CountYields(record, figures);
  CountPackages(record, figures);
  CountFailures(record, figures);
  FindNeverProgrammed(record, figures);
  FindProgrammedMoreThanOnce(record, figures);
  return figures;
}

}  // namespace vexa::cli
