/*
 * Checks the way from log text to what a bench knows of earlier programmings. Times are parsed in
 * the log's strict form and in the looser one a person may type. Lines are then fed to a ledger,
 * which is asked when a serial number was programmed, or whether a port saw a programming since a
 * given time, and what it skipped. Last, a line is made from an attempt and read back field by
 * field. Each ledger starts empty, so no test depends on another.
 */
#include "cli/BenchLedger.h"
#include "programming/PackageIdentity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vexa::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point Ms(std::int64_t since) { return system_clock::time_point(milliseconds(since)); }

// Gives one line without its line end, which has to be added before a ledger reads it as whole.
// The extra text goes in just before the closing brace and brings its own comma. Nothing is
// escaped, so serial and time must be plain text.
std::string Programmed(const std::string& serial, const std::string& time, const std::string& extra = "") {
  return R"({"time":")" + time + R"(","serial":")" + serial +
         R"(","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER R"(","version":")" VEXA_VERSION_TEXT R"(")" +
         extra + "}";
}

struct TimeCase {
  const char* text;
  std::optional<std::int64_t> ms;  // since the epoch
};

TEST(LedgerTime, ReadsTheLogsOwnFormOnly) {
  // An accepted text has three digits of fraction, a T between day and time and a Z at the end.
  // 10:00:00.250 on 2026-12-15 is 1797328800 s and 250 ms after the epoch, hence 1797328800250;
  // times before 1970 are negative.
  const std::vector<TimeCase> cases = {
      {"2026-12-15T10:00:00.250Z", 1797328800250},
      {"1970-01-01T00:00:00.000Z", 0},
      {"2028-02-29T23:59:59.999Z", 1835481599999},
      {"2026-02-29T10:00:00.000Z", std::nullopt},  // no such day
      {"2026-12-15T24:00:00.000Z", std::nullopt},
      {"2026-12-15T10:00:00Z", std::nullopt},
      {"2026-12-15T10:00:00.250+01:00", std::nullopt},
      {"2026-12-15 10:00:00.250Z", std::nullopt},
      {"２026-12-15T10:00:00.250Z", std::nullopt},
      {"", std::nullopt},
      // Days the clock holds, and days beyond it (it counts nanoseconds: 1678 to 2262).
      {"2200-01-01T00:00:00.000Z", 7258118400000},
      {"1700-01-01T00:00:00.000Z", -8520336000000},
      {"0000-01-01T00:00:00.000Z", std::nullopt},
      {"9999-12-31T23:59:59.999Z", std::nullopt},
      {"2263-01-01T00:00:00.000Z", std::nullopt},
      {"1677-01-01T00:00:00.000Z", std::nullopt},
  };
  for (const TimeCase& c : cases) {
    const auto parsed = ParseRfc3339Utc(c.text);
    EXPECT_EQ(parsed.has_value(), c.ms.has_value()) << c.text;
    if (parsed && c.ms) {
      EXPECT_EQ(*parsed, Ms(*c.ms)) << c.text;
    }
  }
}

// As a person gives a time: with its zone, any fraction of a second.
TEST(LedgerTime, ReadsRfc3339WithItsZone) {
  // The offset is taken off the local time to reach UTC: 11:00 at +01:00 and 04:30 at -05:30 are
  // both 10:00. A fraction has one to nine digits, so a bare point or a tenth digit is refused. An
  // offset needs its colon, hours below 24 and minutes below 60.
  const std::vector<TimeCase> cases = {
      {"2026-12-15T10:00:00Z", 1797328800000},
      {"2026-12-15T10:00:00.250Z", 1797328800250},
      {"2026-12-15t10:00:00z", 1797328800000},
      {"2026-12-15T11:00:00+01:00", 1797328800000},
      {"2026-12-15T04:30:00-05:30", 1797328800000},
      {"2026-12-15T10:00:00-00:00", 1797328800000},
      {"2026-12-15T10:00:00.123456789Z", 1797328800123},
      {"2026-12-15T10:00:00.Z", std::nullopt},
      {"2026-12-15T10:00:00.1234567890Z", std::nullopt},
      {"2026-12-15T10:00:00", std::nullopt},
      {"2026-12-15T10:00Z", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2026-12-15T10:00:00+0100", std::nullopt},
      {"2026-12-15T10:00:00+24:00", std::nullopt},
      {"2026-12-15T10:00:00+01:60", std::nullopt},
      {"2026-12-15T10:00:00Z ", std::nullopt},
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases) {
    const auto parsed = ParseRfc3339(c.text);
    EXPECT_EQ(parsed.has_value(), c.ms.has_value()) << c.text;
    if (parsed && c.ms) {
      // The parsed time may be finer than the table: .123456789 s is floored to 123 ms before it
      // is compared.
      EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(parsed->time_since_epoch()).count(), *c.ms) << c.text;
    }
  }
}

TEST(Ledger, TheEarliestProgrammedRecordOfASerialNumberCounts) {
  BenchLedger ledger;
  // The later time comes first in the file, so a ledger that kept the first record it read would
  // answer 11:00 and fail.
  ledger.Take(Programmed("A1", "2026-12-15T11:00:00.000Z") + "\n" + Programmed("A1", "2026-12-15T10:00:00.250Z") +
              "\n");
  EXPECT_EQ(ledger.ProgrammedAt("A1"), Ms(1797328800250));
  EXPECT_EQ(ledger.ProgrammedAt("B2"), std::nullopt);
  EXPECT_EQ(ledger.tally().records, 2u);
}

// Another bench appends while this one reads: a line arrives in pieces, and
// only a whole line is read.
TEST(Ledger, ALineInPiecesIsReadOnceWhole) {
  const std::string line = Programmed("A1", "2026-12-15T10:00:00.250Z") + "\n";
  // Both ends are tried too, where one piece is empty. With only the line end missing the JSON is
  // already complete, yet the record must still wait, since nothing tells that the line is whole.
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    BenchLedger ledger;
    ledger.Take(line.substr(0, cut));
    EXPECT_EQ(ledger.ProgrammedAt("A1").has_value(), cut == line.size()) << cut;
    ledger.Take(line.substr(cut));
    EXPECT_EQ(ledger.ProgrammedAt("A1"), Ms(1797328800250)) << cut;
    EXPECT_EQ(ledger.tally().records, 1u) << cut;
    EXPECT_EQ(ledger.tally().skipped, 0u) << cut;
  }
}

struct HostileLine {
  const char* name;
  std::string line;
};

// What a damaged, foreign or hostile file holds is skipped and counted,
// never a reason to stop, and never a record of programming.
TEST(Ledger, HostileLinesAreSkippedAndCounted) {
  // CutShort ends inside the name of its second field. Binary states its length of 6 because its
  // first byte is zero and would otherwise end the text at once. DeepNesting would take a
  // recursive reader 5000 levels down.
  const std::vector<HostileLine> lines = {
      {"NotJson", "programmed A1"},
      {"Array", "[1,2]"},
      {"SerialNotText", R"({"time":"2026-12-15T10:00:00.250Z","serial":7,"result":"programmed"})"},
      {"NoTime", R"({"serial":"A1","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER
                 R"(","version":")" VEXA_VERSION_TEXT R"("})"},
      {"BadTime", Programmed("A1", "yesterday")},
      {"CutShort", Programmed("A1", "2026-12-15T10:00:00.250Z").substr(0, 40)},
      {"Binary", std::string("\0\x01\xff\xfe{\"", 6)},
      {"DeepNesting", std::string(5000, '[') + std::string(5000, ']')},
      {"Overlong", std::string(BenchLedger::kMaxLineBytes + 10, 'x')},
  };
  BenchLedger ledger;
  for (const HostileLine& hostile : lines) ledger.Take(hostile.line + "\n");
  EXPECT_EQ(ledger.tally().skipped, lines.size());
  EXPECT_EQ(ledger.tally().records, 0u);
  EXPECT_EQ(ledger.ProgrammedAt("A1"), std::nullopt);
  // All nine lines are counted, but only the numbers of the first five are kept, starting from 1;
  // the message stands "..." for the rest.
  EXPECT_EQ(ledger.tally().skippedLines, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(SkippedWords("bench.log", ledger.tally()),
            "bench.log: 9 lines skipped (lines 1, 2, 3, 4, 5, ...): not records of vexa-update");
}

TEST(Ledger, BlankLinesAndWindowsLineEndsAreNoDamage) {
  BenchLedger ledger;
  // The record is on the third line, after an empty line and one holding only a carriage return.
  ledger.Take("\n\r\n" + Programmed("A1", "2026-12-15T10:00:00.250Z") + "\r\n");
  EXPECT_EQ(ledger.tally().skipped, 0u);
  EXPECT_TRUE(ledger.ProgrammedAt("A1").has_value());
  EXPECT_EQ(SkippedWords("bench.log", ledger.tally()), "");
}

TEST(Ledger, ARecorderWithoutSerialNumberIsKnownByItsPortAndTime) {
  BenchLedger ledger;
  ledger.Take(Programmed("", "2026-12-15T10:00:00.250Z", R"(,"port":"1-2")") + "\n");
  EXPECT_EQ(ledger.ProgrammedAt(""), std::nullopt) << "no serial number is no identity";
  // The bound is inclusive: a record from the very millisecond asked for counts, one a millisecond
  // older does not.
  EXPECT_TRUE(ledger.ProgrammedThereSince("", "1-2", Ms(1797328800250)));
  EXPECT_FALSE(ledger.ProgrammedThereSince("", "1-2", Ms(1797328800251))) << "an earlier attachment's";
  EXPECT_FALSE(ledger.ProgrammedThereSince("", "1-3", Ms(0)));
}

// Where the record was made goes into the line, and reads back; what was
// not given is left out.
TEST(LedgerLine, NamesWhereTheRecordWasMade) {
  AttemptResult result;
  result.serial = u"VX0042";
  result.port = "1-2";
  result.outcome = UpdateOutcome::Programmed;
  LogRecord record;
  ASSERT_EQ(
      ReadLogLine(BenchLedger::LineOf(result, Ms(1797328800250), {"pc-7", "line1-st2", "Ana Lima", "WO-7"}), record),
      LineKind::Record);
  EXPECT_EQ(record.time, "2026-12-15T10:00:00.250Z");
  EXPECT_EQ(record.host, "pc-7");
  EXPECT_EQ(record.station, "line1-st2");
  EXPECT_EQ(record.operatorName, "Ana Lima");
  EXPECT_EQ(record.order, "WO-7");
  EXPECT_EQ(record.serial, "VX0042");
  EXPECT_EQ(record.port, "1-2");
  // The same record is read into again. It held an operator and an order from the first line, so
  // these come out empty only if reading a line clears what the last one left.
  ASSERT_EQ(ReadLogLine(BenchLedger::LineOf(result, Ms(0), {"pc-7", "pc-7", "", ""}), record), LineKind::Record);
  EXPECT_EQ(record.station, "pc-7");
  EXPECT_EQ(record.operatorName, std::nullopt);
  EXPECT_EQ(record.order, std::nullopt);
}

// The expected values are error.stage, ms.write and error.code of the line, each empty where
// nothing fit to keep is found.
struct FieldCase {
  const char* name;
  std::string line;
  std::optional<std::string> stage;
  std::optional<std::int64_t> writeMs;
  std::optional<std::int64_t> code;
};

// Only the fields of their place and type are read: as a parsed document
// would hold them, the last of a name counting.
TEST(LedgerLine, ReadsEachFieldOnlyInItsPlaceAndType) {
  const std::string head = R"({"time":"2026-12-15T10:00:00.250Z","serial":"A1","result":"write-failed",)";
  // A later object replaces an earlier one of its name whole: in TheLastErrorCounts the second
  // error has no code, so the first one's 2 is gone too. A null also counts as the last value and
  // leaves the stage empty. 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit number,
  // and is dropped rather than wrapped.
  const std::vector<FieldCase> cases = {
      {"AsWritten", head + R"("error":{"stage":"write","code":71},"ms":{"write":9}})", "write", 9, 71},
      {"DeeperObjectsPassedOver", head + R"("error":{"x":{"stage":"bad","code":1},"stage":"write"}})", "write", {}, {}},
      {"ATopLevelStageIsNoErrors", head + R"("stage":"write","write":9})", {}, {}, {}},
      {"TextWhereANumberGoes", head + R"("ms":{"write":"9"},"error":{"code":"71"}})", {}, {}, {}},
      {"ANumberWhereTextGoes", head + R"("error":{"stage":5}})", {}, {}, {}},
      {"TheLastErrorCounts",
       head + R"("error":{"stage":"connect","code":2},"error":{"stage":"write"}})",
       "write",
       {},
       {}},
      {"TheLastStageCounts", head + R"("error":{"stage":"connect","stage":null}})", {}, {}, {}},
      {"ANumberBeyondWhatIsKept", head + R"("error":{"code":18446744073709551615},"ms":{"write":-3}})", {}, -3, {}},
      {"AFraction", head + R"("ms":{"write":9.5}})", {}, {}, {}},
      {"AnArrayOfErrors", head + R"("error":[{"stage":"write"}]})", {}, {}, {}},
  };
  for (const FieldCase& c : cases) {
    LogRecord record;
    // A field of the wrong type empties only itself: the line stays a record and keeps its serial
    // number.
    ASSERT_EQ(ReadLogLine(c.line, record), LineKind::Record) << c.name;
    EXPECT_EQ(record.errorStage, c.stage) << c.name;
    EXPECT_EQ(record.writeMs, c.writeMs) << c.name;
    EXPECT_EQ(record.errorCode, c.code) << c.name;
    EXPECT_EQ(record.serial, "A1") << c.name;
  }
}

}  // namespace
}  // namespace vexa::cli
