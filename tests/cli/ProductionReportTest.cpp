// The production record: stations' logs read into one row per attempt, and
// the figures a shift asks of them.
#include "cli/ProductionReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/ReportLogs.h"

namespace vexa::cli {

// Stands outside the unnamed namespace on purpose: GoogleTest finds PrintTo by argument-dependent
// lookup, which searches the namespace of YieldFigures and does not look into an unnamed one
// inside it. Moved below, the function would go unused and failures would print the figures some
// other way.
void PrintTo(const YieldFigures& y, std::ostream* os) {
  *os << "{attempts " << y.attempts << ", failed " << y.failed << ", programmed " << y.programmed << ", attempted "
      << y.attempted << ", first pass " << y.firstPass << "}";
}

namespace {

using report_logs::Attempt;
using report_logs::Line;

// The name is handed to StartLog and comes back as the name in record.logs; the text is the log's
// whole content, line ends included.
struct Log {
  std::string name;
  std::string text;
};

// Joins the lines in the order given, without sorting them. Line ends each with a newline, so
// results can be joined to each other or to foreign text. No attempts give an empty text.
std::string Lines(const std::vector<Attempt>& attempts) {
  std::string text;
  for (const Attempt& attempt : attempts) text += Line(attempt);
  return text;
}

// What the whole span, or one station, came to.
struct Yield {
  // The first two count attempts, the other three count recorders: a unit that fails and is then
  // programmed adds two attempts, one failure, one programmed and one attempted, but no first
  // pass. The tables fill these by position, so changing the order changes the meaning of every
  // row of numbers.
  std::size_t attempts, failed, programmed, attempted, firstPass;
};

// Takes the expected Yield on the left, which is the order the EXPECT_EQ calls below pass their
// arguments in.
bool operator==(const Yield& expected, const YieldFigures& figures) {
  return expected.attempts == figures.attempts && expected.failed == figures.failed &&
         expected.programmed == figures.programmed && expected.attempted == figures.attempted &&
         expected.firstPass == figures.firstPass;
}

// GoogleTest falls back on this operator as Yield has no PrintTo. The labels and their order match
// those printed for YieldFigures, so the expected and actual figures can be compared by eye.
std::ostream& operator<<(std::ostream& os, const Yield& y) {
  return os << "{attempts " << y.attempts << ", failed " << y.failed << ", programmed " << y.programmed
            << ", attempted " << y.attempted << ", first pass " << y.firstPass << "}";
}

// The cases are aggregates filled by position and stop at the last field they need. A field left
// out is still checked against its default, so a case that gives no lateLines asserts that there
// were none. A new field belongs at the end, with a default, or the existing rows shift.
struct RecordCase {
  const char* name;
  std::vector<Log> logs;
  // RFC 3339 texts; an empty optional leaves that side of the span open.
  std::optional<std::string> since = {}, until = {};
  // Not the sum of the stations. With VX0001 programmed at both st1 and st2, each station reports
  // 2 programmed, yet the whole span reports 3 recorders, not 4.
  Yield all = {};
  std::map<std::string, Yield> stations = {};
  // Compared in order as well as content: VX0011, which failed at 10:30, comes before VX0003,
  // which failed at 11:00, though its serial number is the higher one.
  std::vector<std::string> neverProgrammed = {};
  std::vector<std::string> programmedTwice = {};
  // Counts the late completions that were joined to an earlier failure. One that stands as an
  // attempt of its own leaves this at 0.
  std::size_t lateLines = 0;
  // Attempts met again in another log: the four lines of kStation1 read from two logs give 4
  // attempts and 4 duplicates.
  std::size_t duplicates = 0;
  // Failed attempts with an empty serial number are counted here, because they cannot be named in
  // neverProgrammed.
  std::size_t failedWithoutSerial = 0;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Each log goes through StartLog, Take and EndLog in that order, and Finish comes once after the
// last. One reader serves all the logs, which is what lets a late line settle a failure from the
// log before it and lets a second copy of a log be recognised.
ProductionRecord RecordOf(const std::vector<Log>& logs) {
  ProductionRecordReader reader;
  for (const Log& log : logs) {
    reader.StartLog(log.name);
    reader.Take(log.text);
    reader.EndLog();
  }
  return reader.Finish();
}

ReportSpan SpanOf(const RecordCase& c) {
  ReportSpan span;
  // Bounds finer than a millisecond have to keep their effect. With since at .0005 the attempt at
  // .000 is out and the one at .001 is in; cutting the bound down to .000 would let both in.
  if (c.since) span.since = ParseRfc3339(*c.since);
  // An until of .0015 keeps the attempt at .001, which a bound cut down to .001 would drop.
  // Offsets are resolved first: 05:00 at -06:00 is the same bound as 11:00 in UTC.
  if (c.until) span.until = ParseRfc3339(*c.until);
  return span;
}

// Comes to {4, 2, 2, 3, 1}: four attempts, two of them failed, on three recorders. VX0001 and
// VX0002 end up programmed, but only VX0001 at its first try. This has to be defined above
// kRecords, whose initialisers read it: within a source file such objects are initialised in order
// of definition.
const std::vector<Attempt> kStation1 = {
    {"10:00:01.000", "st1", "VX0001"},
    {"10:02:00.000", "st1", "VX0002", "write-failed"},
    {"10:04:00.000", "st1", "VX0002"},  // reseated after its failure
    {"11:00:00.000", "st1", "VX0003", "connect-failed", "1-2", "access to the recorder was denied"},
};
// Comes to {3, 1, 2, 3, 2}. VX0001 is a first pass here too, since its first attempt at this
// station succeeded. Over both stations it counts once, giving {7, 3, 3, 5, 2}, and it is the one
// serial listed as programmed twice.
const std::vector<Attempt> kStation2 = {
    {"10:00:00.500", "st2", "VX0010"},
    {"10:03:00.000", "st2", "VX0001"},  // programmed at st1 already
    {"10:30:00.000", "st2", "VX0011", "write-failed"},
};

// The late-line cases differ in what ties a completion to a failure: the same serial, the same
// station and closeness in time. Gaps of 4 and 4.6 seconds join the two into one programmed
// attempt, while an hour, or another station, leaves two attempts with the failure standing. Each
// name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores.
const RecordCase kRecords[] = {
    {"TwoStationsInterleaved",
     {{"st1.log", Lines(kStation1)}, {"st2.log", Lines(kStation2)}},
     {},
     {},
     {7, 3, 3, 5, 2},
     {{"st1", {4, 2, 2, 3, 1}}, {"st2", {3, 1, 2, 3, 2}}},
     {"VX0011", "VX0003"},
     {"VX0001"}},
    {"LogsInAnyOrder",
     {{"st2.log", Lines(kStation2)}, {"st1.log", Lines(kStation1)}},
     {},
     {},
     {7, 3, 3, 5, 2},
     {{"st1", {4, 2, 2, 3, 1}}, {"st2", {3, 1, 2, 3, 2}}},
     {"VX0011", "VX0003"},
     {"VX0001"}},
    // The log's last word on an attempt: one attempt, programmed once, at its first try.
    {"ALateCompletionCountsOnce",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"},
                         {"10:00:01.000", "st1", "VX0002"},
                         {"10:00:04.600", "st1", "VX0001", "programmed-late"}})}},
     {},
     {},
     {2, 0, 2, 2, 2},
     {{"st1", {2, 0, 2, 2, 2}}},
     {},
     {},
     1},
    // Collected from two shipments, or rotated: the failure in one log, its late line in the next.
    {"ALateCompletionInTheNextLog",
     {{"st1.log.1", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"}})},
      {"st1.log", Lines({{"10:00:04.600", "st1", "VX0001", "programmed-late"}})}},
     {},
     {},
     {1, 0, 1, 1, 1},
     {{"st1", {1, 0, 1, 1, 1}}},
     {},
     {},
     1},
    {"ALateLineWithoutItsFailureIsAProgrammedAttempt",
     {{"st1.log", Lines({{"10:00:04.600", "st1", "VX0001", "programmed-late"}})}},
     {},
     {},
     {1, 0, 1, 1, 1},
     {{"st1", {1, 0, 1, 1, 1}}}},
    // Another station's failure of the same unit is another attempt.
    {"ALateLineSettlesOnlyItsOwnStationsFailure",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"}})},
      {"st2.log", Lines({{"10:00:03.000", "st2", "VX0001", "programmed-late"}})}},
     {},
     {},
     {2, 1, 1, 1, 0},
     {{"st1", {1, 1, 0, 1, 0}}, {"st2", {1, 0, 1, 1, 1}}}},
    {"ALateLineAnHourAfterAFailureIsItsOwn",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"},
                         {"11:00:00.000", "st1", "VX0001", "programmed-late"}})}},
     {},
     {},
     {2, 1, 1, 1, 0},
     {{"st1", {2, 1, 1, 1, 0}}}},
    {"TheSameLogCollectedTwiceCountsOnce",
     {{"st1.log", Lines(kStation1)}, {"copy/st1.log", Lines(kStation1)}},
     {},
     {},
     {4, 2, 2, 3, 1},
     {{"st1", {4, 2, 2, 3, 1}}},
     {"VX0003"},
     {},
     0,
     4},
    // Each attempt without a serial number is a recorder of its own.
    {"RecordersWithoutSerialNumbers",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "", "write-failed"},
                         {"10:01:00.000", "st1", ""},
                         {"10:02:00.000", "st1", "", "connect-failed"}})}},
     {},
     {},
     {3, 2, 1, 3, 1},
     {{"st1", {3, 2, 1, 3, 1}}},
     {},
     {},
     0,
     0,
     2},
    // Lines of a version that named no station: the host is the station.
    {"OlderLinesNameTheirHost",
     {{"old.log", Lines({{"10:00:00.000", "", "VX0001"}, {"10:05:00.000", "", "VX0002", "write-failed"}})}},
     {},
     {},
     {2, 1, 1, 2, 1},
     {{"old-bench", {2, 1, 1, 2, 1}}},
     {"VX0002"}},
    // The bounds: since is in, until is out, at the millisecond, in any time zone.
    {"SinceAndUntilInUtc",
     {{"st1.log", Lines({{"09:59:59.999", "st1", "VX0001"},
                         {"10:00:00.000", "st1", "VX0002"},
                         {"10:59:59.999", "st1", "VX0003"},
                         {"11:00:00.000", "st1", "VX0004"}})}},
     "2026-12-15T10:00:00Z",
     "2026-12-15T11:00:00Z",
     {2, 0, 2, 2, 2},
     {{"st1", {2, 0, 2, 2, 2}}}},
    {"SinceAndUntilWithOffsets",
     {{"st1.log", Lines({{"09:59:59.999", "st1", "VX0001"},
                         {"10:00:00.000", "st1", "VX0002"},
                         {"10:59:59.999", "st1", "VX0003"},
                         {"11:00:00.000", "st1", "VX0004"}})}},
     "2026-12-15T11:00:00+01:00",
     "2026-12-15T05:00:00.000-06:00",
     {2, 0, 2, 2, 2},
     {{"st1", {2, 0, 2, 2, 2}}}},
    {"AFractionOfAMillisecondInTheBounds",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "VX0001"}, {"10:00:00.001", "st1", "VX0002"}})}},
     "2026-12-15T10:00:00.0005Z",
     "2026-12-15T10:00:00.0015Z",
     {1, 0, 1, 1, 1},
     {{"st1", {1, 0, 1, 1, 1}}}},
    // A failure in the span whose write went out after it: programmed.
    {"ALateLineAfterUntilStillSettlesItsAttempt",
     {{"st1.log", Lines({{"10:59:58.000", "st1", "VX0001", "write-failed"},
                         {"11:00:02.000", "st1", "VX0001", "programmed-late"}})}},
     {},
     "2026-12-15T11:00:00Z",
     {1, 0, 1, 1, 1},
     {{"st1", {1, 0, 1, 1, 1}}},
     {},
     {},
     1},
    // Never programmed means in no log read, before or after the span.
    {"ProgrammedAfterTheSpanIsNotNeverProgrammed",
     {{"st1.log", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"},
                         {"10:10:00.000", "st1", "VX0002", "write-failed"},
                         {"12:00:00.000", "st1", "VX0001"}})}},
     {},
     "2026-12-15T11:00:00Z",
     {2, 2, 0, 2, 0},
     {{"st1", {2, 2, 0, 2, 0}}},
     {"VX0002"}},
    {"NothingInTheSpan", {{"st1.log", Lines(kStation1)}}, "2026-12-16T00:00:00Z", {}, {0, 0, 0, 0, 0}, {}},
};

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, CountsWhatTheLogsSay) {
  const RecordCase& c = GetParam();
  // The logs are read whole and the span is applied only in FiguresOf. So a completion just after
  // until can still settle a failure inside the span, and lateLines and duplicates describe
  // everything read, not the span alone.
  const ProductionRecord record = RecordOf(c.logs);
  const ProductionFigures figures = FiguresOf(record, SpanOf(c));
  EXPECT_EQ(c.all, figures.all) << ::testing::PrintToString(figures.all);
  // Keyed by name, so the order in which the stations are reported is not part of the check.
  std::map<std::string, YieldFigures> stations;
  for (const StationFigures& station : figures.stations) stations[station.station] = station.figures;
  // The loop below visits only the expected stations; comparing the sizes is what catches an extra
  // one.
  EXPECT_EQ(stations.size(), c.stations.size());
  for (const auto& [station, yield] : c.stations) {
    // Has to come before the lookup: operator[] on a missing station would insert zero figures and
    // compare those instead. The assertion also ends the test, so the later checks do not run.
    ASSERT_TRUE(stations.count(station)) << station;
    EXPECT_EQ(yield, stations[station]) << station << ": " << ::testing::PrintToString(stations[station]);
  }
  std::vector<std::string> never;
  for (const UnprogrammedRecorder& recorder : figures.neverProgrammed) never.push_back(recorder.serial);
  EXPECT_EQ(never, c.neverProgrammed);
  std::vector<std::string> twice;
  for (const RepeatedSerial& repeated : figures.programmedMoreThanOnce) twice.push_back(repeated.serial);
  EXPECT_EQ(twice, c.programmedTwice);
  EXPECT_EQ(record.lateLines, c.lateLines);
  EXPECT_EQ(record.duplicates, c.duplicates);
  EXPECT_EQ(figures.failedWithoutSerial, c.failedWithoutSerial);
  // None of these cases holds a damaged line. A skip here would mean that the test's own lines are
  // no longer read as records; late lines and duplicates are not skips either.
  for (const LogTally& log : record.logs) EXPECT_EQ(log.Skipped(), 0u) << log.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Record, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The per-hour rows: each recorder counted in the hours it was attempted in;
// its first pass decided by its first attempt at the station.
TEST(RecordHours, ARecorderReseatedInTheNextHourFailedItsFirstPass) {
  const ProductionRecord record = RecordOf({{"st1.log", Lines({{"10:59:00.000", "st1", "VX0001", "write-failed"},
                                                               {"11:01:00.000", "st1", "VX0001"},
                                                               {"11:02:00.000", "st1", "VX0002"}})}});
  // An empty span has no bounds, so all that was read is counted.
  const ProductionFigures figures = FiguresOf(record, {});
  ASSERT_EQ(figures.hours.size(), 2u);
  // An hour is keyed by its start in milliseconds since the Unix epoch, so the attempt at 10:59
  // falls under 10:00.
  EXPECT_EQ(figures.hours[0].hourMs, 1797328800000);  // 2026-12-15T10:00Z
  EXPECT_EQ((Yield{1, 1, 0, 1, 0}), figures.hours[0].all) << ::testing::PrintToString(figures.hours[0].all);
  // Both recorders are programmed in this hour, but only VX0002 passes first time. VX0001 had its
  // first attempt at 10:59, and that failure counts against it here although it lies in the hour
  // before.
  EXPECT_EQ((Yield{2, 0, 2, 2, 1}), figures.hours[1].all) << ::testing::PrintToString(figures.hours[1].all);
  ASSERT_EQ(figures.hours[1].stations.size(), 1u);
  EXPECT_EQ(figures.hours[1].stations[0].station, "st1");
}

TEST(RecordFailures, ByCauseAndByPortMostFirst) {
  const ProductionRecord record = RecordOf(
      {{"st1.log", Lines({{"10:00:00.000", "st1", "A", "write-failed", "1-2"},
                          {"10:01:00.000", "st1", "B", "write-failed", "1-2"},
                          {"10:02:00.000", "st1", "C", "connect-failed", "1-3", "access to the recorder was denied"},
                          {"10:03:00.000", "st1", "D", "programmed", "1-3"},
                          {"10:04:00.000", "st1", "E", "programmed", ""}})}});
  const ProductionFigures figures = FiguresOf(record, {});
  // A and B failed with the same error and share one cause; C has another. D and E were programmed
  // and add none.
  ASSERT_EQ(figures.causes.size(), 2u);
  EXPECT_EQ(figures.causes[0].failed, 2u);
  // The figures hold an index into record.causes, and a cause's texts are in turn looked up
  // through record.texts. Figures can therefore be turned into words only together with the record
  // they came from.
  EXPECT_EQ(record.texts.Text(record.causes[figures.causes[0].cause].message), "the recorder did not take the report");
  EXPECT_EQ(record.texts.Text(record.causes[figures.causes[0].cause].platform), "EPROTO");
  EXPECT_EQ(record.texts.Text(record.causes[figures.causes[1].cause].stage), "connect");
  // Ordered by failures: 1-2 has two, 1-3 has one, and the attempts without a port have none. Line
  // leaves the port field out when it is empty, and such attempts still get a row, under an empty
  // name.
  ASSERT_EQ(figures.ports.size(), 3u);
  EXPECT_EQ(figures.ports[0].port, "1-2");
  EXPECT_EQ(figures.ports[0].failed, 2u);
  EXPECT_EQ(figures.ports[1].port, "1-3");
  // A port's attempts include the successful ones: C failed here and D was programmed.
  EXPECT_EQ(figures.ports[1].attempts, 2u);
  EXPECT_EQ(figures.ports[2].port, "");
}

TEST(RecordNumbers, EachRecordersAttemptsAreNumberedInTimeOrder) {
  const ProductionRecord record = RecordOf({{"st2.log", Lines({{"10:03:00.000", "st2", "VX0001"}})},
                                            {"st1.log", Lines({{"10:00:00.000", "st1", "VX0001", "write-failed"},
                                                               {"10:01:00.000", "st1", ""},
                                                               {"10:02:00.000", "st1", "VX0001"}})}});
  const ProductionFigures figures = FiguresOf(record, {});
  std::vector<std::uint32_t> numbers;
  for (const auto& numbered : figures.attemptsInSpan) numbers.push_back(numbered.number);
  // In time order these are VX0001 at 10:00, the recorder without a serial number at 10:01, then
  // VX0001 at 10:02 and 10:03. Numbering runs on across stations, and an attempt without a serial
  // number starts at 1 and does not disturb the others.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 1, 2, 3}));
  // The last attempt comes from the log that was read first, which shows that time and not reading
  // order decides.
  EXPECT_EQ(record.logs[figures.attemptsInSpan[3].row->log].name, "st2.log");
}

// The text carries its own line end, or none when the case is about a log that stops in the middle
// of a line.
struct SkipCase {
  const char* name;
  std::string text;
  SkipReason reason;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// NotJson is for text that does not parse; NotRecord is for valid JSON of the wrong shape, which
// includes the 20000 nested arrays. The binary case passes its length because the text starts with
// a NUL, where a plain C string would end. The year-zero time is not 12 characters long, so TimeOn
// passes it through unchanged. The overlong cases are one byte above the limit.
const SkipCase kSkips[] = {
    {"Garbage", "programmed VX0001\n", SkipReason::NotJson},
    {"CutShort", Line({"10:00:00.000", "st1", "VX0001"}).substr(0, 50) + "\n", SkipReason::NotJson},
    {"CutShortAtTheEnd", Line({"10:00:00.000", "st1", "VX0001"}).substr(0, 50), SkipReason::NotJson},
    {"Binary", std::string("\0\x01\xff{\"", 5) + "\n", SkipReason::NotJson},
    {"InvalidUtf8InAString", "{\"serial\":\"\xff\",\"result\":\"programmed\",\"time\":\"x\"}\n", SkipReason::NotJson},
    {"AnArray", "[1,2,3]\n", SkipReason::NotRecord},
    {"AnotherProgramsObject", "{\"level\":\"info\",\"msg\":\"started\"}\n", SkipReason::NotRecord},
    {"SerialNotText", "{\"time\":\"2026-12-15T10:00:00.000Z\",\"serial\":7,\"result\":\"programmed\"}\n",
     SkipReason::NotRecord},
    {"SerialTextThenNumber",
     "{\"time\":\"2026-12-15T10:00:00.000Z\",\"serial\":\"A\",\"result\":\"programmed\",\"serial\":[\"A\"]}\n",
     SkipReason::NotRecord},
    {"DeepNesting", std::string(20000, '[') + std::string(20000, ']') + "\n", SkipReason::NotRecord},
    {"ALocalTime", "{\"time\":\"2026-12-15T11:00:00.000+01:00\",\"serial\":\"A\",\"result\":\"programmed\"}\n",
     SkipReason::BadTime},
    {"TheYearZero", Line({"0000-01-01T00:00:00.000Z", "st1", "A"}), SkipReason::BadTime},
    {"ProgramsJsonNotFound", "{\"time\":\"2026-12-15T10:00:00.000Z\",\"serial\":\"A\",\"result\":\"not-found\"}\n",
     SkipReason::UnknownResult},
    {"Overlong", std::string(LogLines::kMaxLogLineBytes + 1, 'x') + "\n", SkipReason::Overlong},
    {"OverlongAtTheEnd", std::string(LogLines::kMaxLogLineBytes + 1, 'x'), SkipReason::Overlong},
};

class RecordSkips : public ::testing::TestWithParam<SkipCase> {};

// Damaged or foreign lines never stop the reading: each is counted with its
// reason, and the records around it count.
TEST_P(RecordSkips, ALineThatIsNoRecordIsCountedWithItsReason) {
  const std::string before = Line({"10:00:00.000", "st1", "VX0001"});
  const std::string after = Line({"10:01:00.000", "st1", "VX0002"});
  // Text without a line end has to go last in the log; put in the middle, it would run into the
  // next record and spoil that line too.
  const bool last = GetParam().text.back() != '\n';
  const ProductionRecord record =
      RecordOf({{"st1.log", last ? before + after + GetParam().text : before + GetParam().text + after}});
  ASSERT_EQ(record.logs.size(), 1u);
  const LogTally& log = record.logs[0];
  // The reason's value is the index into both skipped and skippedLines.
  const auto reason = static_cast<std::size_t>(GetParam().reason);
  EXPECT_EQ(log.Skipped(), 1u);
  EXPECT_EQ(log.skipped[reason], 1u);
  // Lines are numbered from 1: the bad line is the second when it stands between the two records
  // and the third when it ends the log.
  EXPECT_EQ(log.skippedLines[reason], std::vector<std::size_t>{last ? 3u : 2u});
  EXPECT_EQ(log.records, 2u);
  EXPECT_EQ(record.attempts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSkips, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.name); });

// A growing log read in pieces of any size gives the same record.
TEST(RecordReading, PiecesOfAnySizeReadAlike) {
  // The middle adds a damaged line with a Windows line end and then an empty line. Both stations'
  // lines share one log, since the station is read from each line and not from the log's name.
  const std::string text = Lines(kStation1) + "garbage\r\n\n" + Lines(kStation2);
  const ProductionRecord whole = RecordOf({{"st.log", text}});
  // A piece of 1 byte parts even the carriage return from its line feed, and the other sizes break
  // lines at changing places.
  for (std::size_t piece : {1u, 2u, 7u, 64u}) {
    ProductionRecordReader reader;
    reader.StartLog("st.log");
    // substr stops at the end of the text, so the last piece may be shorter than the rest.
    for (std::size_t at = 0; at < text.size(); at += piece) reader.Take(text.substr(at, piece));
    reader.EndLog();
    const ProductionRecord pieces = reader.Finish();
    ASSERT_EQ(pieces.attempts.size(), whole.attempts.size()) << piece;
    for (std::size_t i = 0; i < whole.attempts.size(); ++i) {
      EXPECT_EQ(pieces.attempts[i].timeMs, whole.attempts[i].timeMs) << piece;
      // Compares the texts that each record resolves for its own attempt.
      EXPECT_EQ(pieces.Serial(pieces.attempts[i]), whole.Serial(whole.attempts[i])) << piece;
    }
    EXPECT_EQ(pieces.logs[0].skipped, whole.logs[0].skipped) << piece;
  }
  // The garbage is the one skip; the empty line is passed over without being counted.
  EXPECT_EQ(whole.logs[0].Skipped(), 1u);
  // Checks the reference itself, since two readings that lost the same attempts would still agree
  // with each other.
  EXPECT_EQ(whole.attempts.size(), kStation1.size() + kStation2.size());
}

}  // namespace
}  // namespace vexa::cli
