/*
 * Writes an attempt as one line of JSON and reads such lines back into a ledger of what was
 * programmed, and when. Text arrives at Take in pieces of any size; LogLines joins them into whole
 * lines, ReadLogLine sorts each line by kind, and Reading files it by serial number and port or
 * counts it as skipped. A line is parsed event by event into one LogRecord, which the ledger
 * reuses for the next. The time functions convert between text and the system clock, and a line
 * whose time does not parse is no record.
 */
#include "cli/BenchLedger.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/JsonForms.h"
#include "cli/Terminal.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

// An unset optional never equals a text, so a record without a package or version does not match.
bool WritesOurRecord(const LogRecord& record) {
  return record.package == VEXA_PACKAGE_IDENTIFIER && record.version == VEXA_VERSION_TEXT;
}

// A later line may settle an attempt as done after all.
bool SaysProgrammed(const std::string& result) { return result == "programmed" || result == "programmed-late"; }

// Gives -1 at the first character that is no digit, which keeps 0 a valid value. The caller must
// have checked that the range lies inside the text; with nine digits at most the value fits an
// int.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

using Text = std::optional<std::string> LogRecord::*;
using Number = std::optional<std::int64_t> LogRecord::*;

template <typename Field>
struct Named {
  std::string_view name;
  Field field;
};

constexpr Named<Text> kTopTexts[] = {
    {"time", &LogRecord::time},
    {"result", &LogRecord::result},
    {"serial", &LogRecord::serial},
    {"port", &LogRecord::port},
    {"host", &LogRecord::host},
    {"station", &LogRecord::station},
    {"operator", &LogRecord::operatorName},
    {"order", &LogRecord::order},
    {"package", &LogRecord::package},
    {"version", &LogRecord::version},
    {"tool", &LogRecord::tool},
};
constexpr Named<Text> kErrorTexts[] = {
    {"stage", &LogRecord::errorStage}, {"message", &LogRecord::errorMessage}, {"name", &LogRecord::errorName}};
constexpr Named<Number> kErrorNumbers[] = {{"code", &LogRecord::errorCode}};
constexpr Named<Number> kStageNumbers[] = {
    {"search", &LogRecord::searchMs}, {"connect", &LogRecord::connectMs}, {"write", &LogRecord::writeMs}};

// A name that is not in the table gives a null member pointer, which the handlers take as a value
// to pass over.
template <typename Field, std::size_t N>
Field Find(const Named<Field> (&fields)[N], std::string_view name) {
  for (const Named<Field>& named : fields) {
    if (named.name == name) return named.field;
  }
  return nullptr;
}

template <typename Field, std::size_t N>
void Clear(const Named<Field> (&fields)[N], LogRecord& record) {
  for (const Named<Field>& named : fields) (record.*named.field).reset();
}

// Reads a line's JSON without building it: only the fields of LogRecord are
// kept, each as the last member of its name says (as a parsed document
// would hold it), so that a line of any size or depth costs no more than
// reading its text once.
class RecordFields {
 public:
  // The ledger hands in the same record for line after line, so what the line before left in it
  // must go first.
  explicit RecordFields(LogRecord& record) : record_(record) { record_ = LogRecord{}; }

  bool IsObject() const { return isObject_; }

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(Json::number_integer_t value) { return NumberValue(value); }
  bool number_unsigned(Json::number_unsigned_t value) {
    // A number above INT64_MAX does not fit the field and is treated as one of the wrong type: the
    // field stays unset, as its key left it.
    if (value > static_cast<Json::number_unsigned_t>(INT64_MAX)) return Value();
    return NumberValue(static_cast<std::int64_t>(value));
  }
  bool number_float(Json::number_float_t, const std::string&) { return Value(); }
  bool binary(Json::binary_t&) { return Value(); }
  bool string(std::string& value) {
    if (text_ != nullptr) record_.*text_ = std::move(value);
    return Value();
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) isObject_ = true;
    // For {"error":{"code":5}} the key left Error in next_. It moves to inside_ here, the depth
    // becomes 2, and the key "code" then points number_ at errorCode for the 5 to fill.
    if (depth_ == 1) inside_ = next_;
    return Open();
  }
  bool start_array(std::size_t) {
    if (depth_ == 1) inside_ = Inside::Nothing;
    return Open();
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    // Depth counts the objects and arrays now open. Keys at depth 3 or more set nothing, so a
    // nested "serial" cannot pass for the record's own.
    if (depth_ == 1) TopMember(name);
    if (depth_ == 2) InnerMember(name);
    return true;
  }
  // False ends the parse and makes sax_parse return false, so bad JSON is reported without an
  // exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Inside { Nothing, Error, Stages };

  // The field a member sets is cleared until a value of its type comes.
  void TopMember(std::string_view name) {
    text_ = Find(kTopTexts, name);
    next_ = name == "error" ? Inside::Error : name == "ms" ? Inside::Stages : Inside::Nothing;
    if (text_ != nullptr) (record_.*text_).reset();
    // In {"error":{"code":5},"error":null} the second key clears the 5, and null sets nothing, so
    // errorCode ends unset.
    if (next_ == Inside::Error) Clear(kErrorTexts, record_), Clear(kErrorNumbers, record_);
    if (next_ == Inside::Stages) Clear(kStageNumbers, record_);
  }
  // A member of the object "error" or "ms" holds.
  void InnerMember(std::string_view name) {
    text_ = inside_ == Inside::Error ? Find(kErrorTexts, name) : nullptr;
    number_ = inside_ == Inside::Error    ? Find(kErrorNumbers, name)
              : inside_ == Inside::Stages ? Find(kStageNumbers, name)
                                          : nullptr;
    if (text_ != nullptr) (record_.*text_).reset();
    if (number_ != nullptr) (record_.*number_).reset();
  }
  bool NumberValue(std::int64_t value) {
    if (number_ != nullptr) record_.*number_ = value;
    return Value();
  }
  // A member's value has come: nothing else is its.
  bool Value() {
    // Opening an array or object comes through here too: in "serial":["A"] the bracket clears
    // text_, so the "A" is not taken for the serial number.
    text_ = nullptr;
    number_ = nullptr;
    return true;
  }
  bool Open() {
    ++depth_;
    return Value();
  }
  bool Close() {
    if (--depth_ == 1) inside_ = Inside::Nothing;
    return Value();
  }

  LogRecord& record_;
  std::size_t depth_ = 0;
  bool isObject_ = false;
  Text text_ = nullptr;              // the field the value that comes next sets, when it is text
  Number number_ = nullptr;          // the same, when it is a whole number
  Inside next_ = Inside::Nothing;    // what the top-level member whose value comes next is
  Inside inside_ = Inside::Nothing;  // what the object being read at depth 2 is
};

}  // namespace

// The record is to be used only when the answer is Record. After NotJson it may hold the fields
// read before the error, and after Blank it still holds what it held before the call.
LineKind ReadLogLine(std::string_view line, LogRecord& record) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return LineKind::Blank;
  RecordFields fields(record);
  if (!Json::sax_parse(line.begin(), line.end(), &fields)) return LineKind::NotJson;
  // An array or a bare value is valid JSON but no record. The time must be known to be set here,
  // because the next step dereferences it.
  if (!fields.IsObject() || !record.result || !record.serial || !record.time) return LineKind::NotRecord;
  if (!ParseRfc3339Utc(*record.time)) return LineKind::BadTime;
  return LineKind::Record;
}

namespace {}  // namespace

std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds toward the past, also before 1970, so the time of day is never negative: one
  // millisecond before the epoch gives 1969-12-31T23:59:59.999Z.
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

namespace {

// "YYYY-MM-DDTHH:MM:SS" at the start of the text, in UTC; none when it is not
// that, or no such day and time.
std::optional<std::chrono::system_clock::time_point> WholeSeconds(std::string_view text) {
  using namespace std::chrono;
  // The length is tested first, since the fixed positions read here and by Digits need 19
  // characters. Text after them is left to the caller.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Month and day have only been checked for digits so far; this refuses month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  // The clock counts nanoseconds in 64 bits, about 292 years either side of
  // 1970: a day outside that is no time the log wrote, and would overflow it.
  const sys_days when(date);
  // The comparison is made in whole days, before anything is converted to the clock's finer unit.
  // The day kept spare at the upper end leaves room for the time of day added below.
  if (when < ceil<days>(system_clock::time_point::min()) + days(1) ||
      when > floor<days>(system_clock::time_point::max()) - days(1)) {
    return std::nullopt;
  }
  return system_clock::time_point(when) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS.mmmZ
  if (text.size() != 24 || text[19] != '.' || text[23] != 'Z') return std::nullopt;
  const int ms = Digits(text, 20, 3);
  const auto seconds = WholeSeconds(text);
  if (!seconds || ms < 0) return std::nullopt;
  return *seconds + std::chrono::milliseconds(ms);
}

std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text) {
  using namespace std::chrono;
  std::string upper(text);
  // WholeSeconds accepts only a capital T, so a small one is raised in a copy of the text.
  if (upper.size() > 10 && upper[10] == 't') upper[10] = 'T';
  auto when = WholeSeconds(upper);
  if (!when) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(19);
  if (!rest.empty() && rest.front() == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const std::size_t count = digits - 1;
    // A point needs at least one digit after it, and more than nine would be finer than a
    // nanosecond and could overflow the int in Digits.
    if (count == 0 || count > 9) return std::nullopt;
    std::int64_t fraction = Digits(rest, 1, count);
    // Scales the digits to nanoseconds: ".25" gives 25 with a count of 2, and seven more zeros
    // make it 250000000.
    for (std::size_t i = count; i < 9; ++i) fraction *= 10;
    *when += duration_cast<system_clock::duration>(nanoseconds(fraction));
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return when;
  // The exact length refuses text after the offset and keeps the positions read below in range.
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
  const int h = Digits(rest, 1, 2), mi = Digits(rest, 4, 2);
  if (h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  // For 11:00:00+01:00 this is 60 minutes, and taking them off gives 10:00:00 UTC.
  const minutes offset = hours(h) + minutes(mi);
  // Local time is UTC plus the offset.
  return rest[0] == '+' ? *when - offset : *when + offset;
}

std::string BenchLedger::LineOf(const AttemptResult& result, WallTime when, const RecordPlace& place) {
  Json line = AttemptJson(result);
  line["time"] = Rfc3339Utc(when);
  line["package"] = VEXA_PACKAGE_IDENTIFIER;
  line["version"] = VEXA_VERSION_TEXT;
  line["tool"] = "vexa-update " VEXA_VERSION_TEXT;
  line["host"] = place.host;
  line["station"] = place.station;
  // Left out when empty, so that the field reads back as unset and not as an empty name.
  if (!place.operatorName.empty()) line["operator"] = place.operatorName;
  if (!place.order.empty()) line["order"] = place.order;
  line["schema"] = kRecordSchema;
  return Dump(line) + "\n";
}

void LogLines::Take(std::string_view text, Reader& reader) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (!overlong_) {
      // Checked before appending, so pending_ never grows past the limit; a line of exactly 65536
      // bytes is still kept. Once over it, the rest is dropped up to the next line end.
      if (pending_.size() + piece.size() > kMaxLogLineBytes) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    EndLine(reader);
    text.remove_prefix(end + 1);
  }
}

void LogLines::Finish(Reader& reader) {
  // An overlong line has an empty pending_, so its flag is asked as well. Text that ended with a
  // line end leaves neither, and no extra empty line is reported.
  if (!pending_.empty() || overlong_) EndLine(reader);
}

void LogLines::EndLine(Reader& reader) {
  // Blank and overlong lines are counted too, so the numbers match those of the file.
  ++lineNumber_;
  if (overlong_) {
    reader.Overlong(lineNumber_);
  } else {
    // The view points into pending_, which is cleared right after the call; a reader must copy
    // what it wants to keep.
    reader.Line(lineNumber_, pending_);
  }
  pending_.clear();
  overlong_ = false;
}

void LogLines::StartAgain() {
  pending_.clear();
  overlong_ = false;
  lineNumber_ = 0;
}

// The ledger's reading of each line: records of programming with this
// tool's record are kept, the rest counted.
class BenchLedger::Reading final : public LogLines::Reader {
 public:
  explicit Reading(BenchLedger& ledger) : ledger_(ledger) {}

  void Line(std::size_t number, std::string_view line) override {
    switch (ReadLogLine(line, ledger_.record_)) {
      case LineKind::Blank: return;  // a blank line says nothing and harms nothing
      case LineKind::Record: return Keep(ledger_.record_);
      case LineKind::NotJson:
      case LineKind::NotRecord:
      case LineKind::BadTime: return Skip(number);
    }
  }
  void Overlong(std::size_t number) override { Skip(number); }

 private:
  // Every skip is counted, but only the first kShownSkips line numbers are stored, so a large
  // foreign file does not make the list grow.
  void Skip(std::size_t number) {
    Tally& tally = ledger_.tally_;
    ++tally.skipped;
    if (tally.skippedLines.size() < kShownSkips) tally.skippedLines.push_back(number);
  }

  void Keep(const LogRecord& record) {
    ++ledger_.tally_.records;
    // Failed attempts and those with another package or version count as records above but do not
    // mark a recorder as programmed. The result is set, as ReadLogLine checked.
    if (!SaysProgrammed(*record.result) || !WritesOurRecord(record)) return;
    // Dereferenced without a test because ReadLogLine has already parsed this same text with
    // success.
    const WallTime time = *ParseRfc3339Utc(*record.time);
    const std::string& serial = *record.serial;
    if (!serial.empty()) {
      // emplace leaves an existing entry alone, so an earlier time must replace it by hand: lines
      // of 10:00 and then 09:00 leave 09:00, whatever their order in the file.
      const auto [at, inserted] = ledger_.programmed_.emplace(serial, time);
      if (!inserted && time < at->second) at->second = time;
    }
    // All times are kept here, since the earliest alone could not say whether one lies after a
    // given moment. The serial number may be empty, which leaves the port to tell such recorders
    // apart.
    if (record.port) ledger_.programmedThere_.emplace(std::make_pair(serial, *record.port), time);
  }

  BenchLedger& ledger_;
};

// Reading holds nothing but a reference to the ledger, so a new one for each call loses nothing;
// the unfinished line waits in lines_.
void BenchLedger::Take(std::string_view text) {
  Reading reading(*this);
  lines_.Take(text, reading);
}

void BenchLedger::StartAgain() { lines_.StartAgain(); }

std::optional<BenchLedger::WallTime> BenchLedger::ProgrammedAt(const std::string& jsonSerial) const {
  const auto found = programmed_.find(jsonSerial);
  if (found == programmed_.end()) return std::nullopt;
  return found->second;
}

bool BenchLedger::ProgrammedThereSince(const std::string& jsonSerial, const std::string& port, WallTime since) const {
  // Entries with the same key stand in the order they were added, not by time, so each is looked
  // at until one matches.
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
  // With 7 lines skipped, five numbers are listed and the dots stand for the other two.
  if (tally.skipped > tally.skippedLines.size()) lines += ", ...";
  return file + ": " + std::to_string(tally.skipped) + (tally.skipped == 1 ? " line" : " lines") + " skipped (" +
         (tally.skipped == 1 ? "line " : "lines ") + lines + "): not records of vexa-update";
}

}  // namespace vexa::cli
