// report: the stations' logs read into the line's production record, as
// text, JSON and CSV; it touches no device.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/BenchLedger.h"
#include "tests/cli/CliHarness.h"
#include "tests/cli/CsvRows.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LogFileTest.h"
#include "tests/cli/ReportLogs.h"
#include "tests/support/SimRecorders.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using report_logs::Attempt;
using report_logs::Line;
using testing_sim::Recorder;

class CliReport : public LogFileTest {
 protected:
  // Writes one line per attempt and then extra exactly as given, without a line end, which is how
  // a record cut short is made. Binary mode keeps the line ends unchanged on every platform. The
  // stream closes on return, so the file is complete before a command reads it.
  std::string WriteLog(const std::string& name, const std::vector<Attempt>& attempts, const std::string& extra = "") {
    const std::string file = (folder / name).string();
    std::ofstream out(file, std::ios::binary);
    for (const Attempt& attempt : attempts) out << Line(attempt);
    out << extra;
    return file;
  }
  // Two stations, a unit reseated after a failure, one programmed at both,
  // a write that went out late, and a damaged line.
  std::vector<std::string> ShiftLogs() {
    // Fields left out take the defaults of Attempt, a programmed result at port 1-1. The six whole
    // records make five attempts, because the programmed-late record of VX0002 settles the failure
    // logged 4.7 s earlier rather than counting as another try.
    return {WriteLog("st1.log",
                     {{"10:00:00.000", "st1", "VX0001"},
                      {"10:01:00.000", "st1", "VX0002", "write-failed"},
                      {"10:01:04.700", "st1", "VX0002", "programmed-late"},
                      {"10:02:00.000", "st1", "VX0003", "write-failed", "1-2"}},
                     "{\"time\":\"2026-12-15T10:03"),
            WriteLog("st2.log", {{"09:59:00.000", "st2", "VX0003", "connect-failed", "2-1"},
                                 {"10:05:00.000", "st2", "VX0001", "programmed", "2-1"}})};
  }
  CliHarness bench{{Recorder(u"A1")}};
};

TEST_F(CliReport, TheJsonObjectHoldsEveryFigure) {
  std::vector<std::string> arguments = {"--json", "report"};
  for (const std::string& log : ShiftLogs()) arguments.push_back(log);
  const CommandRun run = bench.Run(arguments);
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const Json& report = lines[0];
  // Failed are the two attempts on VX0003; programmed counts units, VX0001 and VX0002, so VX0001
  // counts once despite its two programmings. Two of the three units passed at the first attempt,
  // the late write among them. The yield is compared exactly, so the literal needs all its digits
  // to give the same double as 2.0 / 3.
  EXPECT_EQ(report["all"], Json::parse(R"({"attempts":5,"failed":2,"programmed":2,"attempted":3,"first_pass":2,
      "first_pass_yield":0.6666666666666666})"));
  EXPECT_EQ(report["stations"][0]["station"], "st1");
  EXPECT_EQ(report["stations"][0]["attempts"], 3);
  EXPECT_EQ(report["stations"][1]["station"], "st2");
  // VX0001 counts as a first pass at st2, although st1 had programmed it before: each station is
  // judged by its own attempts. VX0003 failed there.
  EXPECT_EQ(report["stations"][1]["first_pass"], 1);
  EXPECT_EQ(report["programmed_late"], 1);
  // The last attempt is chosen by time and not by the order of the logs: st2.log is read second,
  // but its attempt on VX0003 at 09:59 is the earlier one.
  EXPECT_EQ(report["never_programmed"], Json::parse(R"([{"serial":"VX0003","attempts":2,
      "last":{"time":"2026-12-15T10:02:00.000Z","station":"st1","port":"1-2",
              "cause":{"stage":"write","message":"the recorder did not take the report","platform":"EPROTO"}}}])"));
  EXPECT_EQ(report["programmed_more_than_once"], Json::parse(R"([{"serial":"VX0001","programmings":[
      {"time":"2026-12-15T10:00:00.000Z","station":"st1","port":"1-1"},
      {"time":"2026-12-15T10:05:00.000Z","station":"st2","port":"2-1"}]}])"));
  // The bounds asked for are null without --since and --until. The first time comes from the
  // second log, so the span covers all logs together.
  EXPECT_EQ(report["span"], Json::parse(R"({"since":null,"until":null,"first":"2026-12-15T09:59:00.000Z",
      "last":"2026-12-15T10:05:00.000Z"})"));
  EXPECT_EQ(report["logs"][0]["skipped"]["not-json"]["lines"], 1);
  EXPECT_EQ(report["logs"][0]["skipped"]["not-json"]["first"], Json::array({5}));
  EXPECT_EQ(report["hours"].size(), 2u);
  EXPECT_EQ(report["hours"][0]["hour"], "2026-12-15T09:00:00.000Z");
  // Port 1-2 leads although st1 used port 1-1 before it: its only attempt failed, while both
  // attempts at 1-1 count as programmed.
  EXPECT_EQ(report["ports"][0], Json::parse(R"({"station":"st1","port":"1-2","attempts":1,"failed":1})"));
  // The bench has a recorder plugged in, so a search would have left calls in this log.
  EXPECT_TRUE(bench.CallLog().empty()) << "report searches nothing";
}

TEST_F(CliReport, TheCsvHasOneRowPerAttemptForASpreadsheet) {
  std::vector<std::string> arguments = {"report", "--csv"};
  for (const std::string& log : ShiftLogs()) arguments.push_back(log);
  const CommandRun run = bench.Run(arguments);
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const auto rows = CsvRows(run.out);
  ASSERT_TRUE(rows.has_value()) << run.out;
  // The header and five attempts; the late record gets no row of its own.
  ASSERT_EQ(rows->size(), 6u) << run.out;
  const CsvRecord& header = rows->front();
  // Equal widths make a column index found in the header valid in every other row.
  for (const CsvRecord& row : *rows) EXPECT_EQ(row.size(), header.size());
  // The name must be in the header. An absent one gives the header's size, which is no valid index
  // into a row.
  const auto column = [&header](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const CsvRecord& late = (*rows)[3];  // in time order: 09:59, 10:00, 10:01, ...
  EXPECT_EQ(late[column("time")], "2026-12-15T10:01:00.000Z");
  EXPECT_EQ(late[column("serial")], "VX0002");
  EXPECT_EQ(late[column("result")], "programmed-late");
  // The row keeps the time of the first record, 10:01:00.000, and gives the moment the write went
  // out separately.
  EXPECT_EQ(late[column("late_time")], "2026-12-15T10:01:04.700Z");
  EXPECT_EQ(late[column("station")], "st1");
  EXPECT_EQ(late[column("write_ms")], "9");
  const CsvRecord& reseen = (*rows)[4];
  EXPECT_EQ(reseen[column("serial")], "VX0003");
  EXPECT_EQ(reseen[column("attempt")], "2");
  EXPECT_EQ(reseen[column("cause")], "the recorder did not take the report");
  EXPECT_EQ(reseen[column("platform")], "EPROTO");
  EXPECT_EQ(reseen[column("log")], (folder / "st1.log").string());
  EXPECT_EQ(reseen[column("line")], "4");
  EXPECT_NE(run.out.find("\r\n"), std::string::npos) << "RFC 4180's line ends";
}

TEST_F(CliReport, TheTextNamesEachSection) {
  std::vector<std::string> arguments = {"report", "--since", "2026-12-15T10:00:00Z"};
  for (const std::string& log : ShiftLogs()) arguments.push_back(log);
  const CommandRun run = bench.Run(arguments);
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  // The bound at 10:00 drops the attempt of 09:59 but keeps the one at exactly 10:00:00.000. That
  // leaves four attempts, and VX0003 has one instead of two. The damaged line is still listed.
  // Neighbouring literals without a comma between them form one expected text.
  for (const char* expected : {
           "Production record of 2 logs: 4 attempts, 2026-12-15T10:00:00.000Z to 2026-12-15T10:05:00.000Z (times in "
           "UTC); asked for: since 2026-12-15T10:00:00.000Z.\n",
           "  st1                  3      1          2         3          2           66.7 %\n",
           "  every station        4      1          2         3          2           66.7 %\n",
           "       1 write: the recorder did not take the report (EPROTO)\n",
           "  VX0003: 1 attempt, the last 2026-12-15T10:02:00.000Z at st1, port 1-2: write: the recorder did not take "
           "the report (EPROTO)\n",
           "  VX0001: 2 times: 2026-12-15T10:00:00.000Z at st1, port 1-1; 2026-12-15T10:05:00.000Z at st2, port 2-1\n",
           "1 write went out after the failure was logged (programmed-late): each counted once, as programmed.\n",
           "    1 not JSON (damaged or cut short) (line 5)\n",
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\nin:\n" << run.out;
  }
}

TEST_F(CliReport, AFolderStandsForEveryFileInIt) {
  // Only the files are needed here, not their paths. Any other file in the folder would raise the
  // count of logs checked below.
  ShiftLogs();
  const CommandRun run = bench.Run({"--json", "report", folder.string()});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["all"]["attempts"], 5);
  EXPECT_EQ(lines[0]["logs"].size(), 2u);
}

// A log that cannot be read would leave a station out: no report, exit 73.
TEST_F(CliReport, ALogThatCannotBeReadGivesNoReport) {
  const std::string present = ShiftLogs().front();
  const std::string missing = (folder / "st9.log").string();
  const CommandRun run = bench.Run({"report", present, missing});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  // The first log is readable, yet nothing of it may be printed: a partial record could pass for
  // the whole line's.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("vexa-update: cannot read the log " + missing + ": "), std::string::npos) << run.err;
  // Nothing in this test creates the folder, so the path itself is missing. An existing folder
  // without files has its own message, tested further down.
  const CommandRun folderOfNothing = bench.Run({"report", (folder / "empty").string()});
  EXPECT_EQ(folderOfNothing.exitCode, kExitCannotCreate);
}

TEST_F(CliReport, AnInterruptEndsTheReadingWithNoReport) {
  const std::vector<std::string> logs = ShiftLogs();
  // The flag is up before the run starts, so the command must check it while reading and not just
  // while waiting for recorders.
  bench.interrupted = true;
  const CommandRun run = bench.Run({"report", logs[0], logs[1]});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_EQ(run.out, "");
}

TEST_F(CliReport, AnEmptyFolderIsNoLog) {
  std::filesystem::create_directories(folder / "empty");
  const CommandRun run = bench.Run({"report", (folder / "empty").string()});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_EQ(run.err, "vexa-update: no log to read: the folders named hold no files\n");
}

// The record the program itself writes is the one the report reads back.
TEST_F(CliReport, ReadsWhatTheBenchWrote) {
  // A second harness plays the station and writes the log at path; the fixture's bench then reads
  // that file. This ties the program's log format to the report's reader without the helper that
  // builds lines by hand.
  CliHarness station({Recorder(u"A1"), Recorder(u"B2")});
  ASSERT_EQ(station
                .Run({"program", "--each", "--count", "2", "--log", path, "--station", "st4", "--operator", "Ana",
                      "--order", "WO-7"})
                .exitCode,
            kExitDone);
  const CommandRun run = bench.Run({"report", "--csv", path});
  const auto rows = CsvRows(run.out);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  // Columns are addressed by position here, which also pins their order. The value bench-7 is not
  // among the arguments, so the station's run supplies it itself.
  EXPECT_EQ((*rows)[1][1], "st4");
  EXPECT_EQ((*rows)[1][2], "bench-7");
  EXPECT_EQ((*rows)[1][3], "Ana");
  EXPECT_EQ((*rows)[1][4], "WO-7");
  EXPECT_EQ((*rows)[2][7], "programmed");
}

// What a log holds is outside input: its texts reach a terminal and a
// spreadsheet only in their shown form, and JSON exactly.
struct HostileText {
  const char* name;
  std::string text;
  // The value after the CSV quoting has been undone. That is why a comma and quotes come back
  // unchanged, while a leading = or + keeps the apostrophe that makes a spreadsheet treat the cell
  // as text.
  std::string csv;  // the cell CSV gives back
};

void PrintTo(const HostileText& c, std::ostream* os) { *os << c.name; }

// Some literals are split because a hex escape takes in every hex digit that follows: \x9b
// directly before 31m would be read as one longer escape. The backslash is doubled in the shown
// form so that a literal \x1b cannot be mistaken for an escaped control character.
const HostileText kHostileReportTexts[] = {
    {"Escape", "VX\x1b[2J", "VX\\x1b[2J"},
    {"C1Control",
     "VX\xc2\x9b"
     "31m",
     "VX\\x9b31m"},
    {"LineBreak", "VX\r\n42", "VX\\x0d\\x0a42"},
    {"RightToLeftOverride",
     "\xe2\x80\xae"
     "2400XV",
     "\\u{202e}2400XV"},
    {"Formula", "=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
    {"Plus", "+1", "'+1"},
    {"CommaAndQuote", "a,\"b\"", "a,\"b\""},
    {"Backslash", "A\\B", "A\\\\B"},
};

// LogFileTest already brings GoogleTest's Test base, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class CliReportHostile : public LogFileTest, public ::testing::WithParamInterface<HostileText> {};

// No control character but the line end (C0, DEL, C1 as UTF-8).
bool HoldsNoControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // for values below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    // UTF-8 encodes U+0080 to U+009F as C2 80 to C2 9F, so C2 9B is refused, while C2 A0, the
    // no-break space, passes. The length test keeps a C2 at the very end from reading past the
    // text.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

// Nor a character that turns the text around.
bool ShowsAsItIs(const std::string& text) {
  return HoldsNoControl(text) && text.find("\xe2\x80\xae") == std::string::npos;
}

TEST_P(CliReportHostile, ReachesNoTerminalOrSpreadsheetAsItIs) {
  const std::string& hostile = GetParam().text;
  // Station, serial, port and cause message all carry the text. The second record programs the
  // same unit at the same station, so the report has both a cause and a success to show.
  Attempt attempt{"10:00:00.000", hostile, hostile, "write-failed", hostile, hostile};
  std::ofstream(path, std::ios::binary) << Line(attempt) << Line({"10:01:00.000", hostile, hostile});
  CliHarness bench;
  const CommandRun text = bench.Run({"report", path});
  EXPECT_EQ(text.exitCode, kExitDone) << text.err;
  EXPECT_TRUE(ShowsAsItIs(text.out)) << text.out;
  // The apostrophe is a guard for spreadsheets only, so it is removed before the search in the
  // text form.
  EXPECT_NE(text.out.find(GetParam().csv.substr(GetParam().csv[0] == '\'' ? 1 : 0)), std::string::npos) << text.out;

  const CommandRun csv = bench.Run({"report", "--csv", path});
  // Rows end in CR LF and HoldsNoControl refuses a CR, so the part before the first one, the
  // header, is checked here. The cells are compared with their exact shown form below.
  EXPECT_TRUE(ShowsAsItIs(csv.out.substr(0, csv.out.find('\r')))) << csv.out;
  const auto rows = CsvRows(csv.out);
  ASSERT_TRUE(rows.has_value()) << csv.out;
  ASSERT_EQ(rows->size(), 3u) << csv.out;
  // Row 1 is the failed attempt, and these are the columns of its four hostile fields.
  for (const std::size_t column : {1u, 5u, 6u, 10u}) EXPECT_EQ((*rows)[1][column], GetParam().csv) << column;

  const CommandRun json = bench.Run({"--json", "report", path});
  const std::vector<Json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["stations"][0]["station"], hostile);
  // The unit failed once and was programmed once, so it does not belong in this list.
  EXPECT_EQ(lines[0]["programmed_more_than_once"], Json::array());
  EXPECT_EQ(lines[0]["causes"][0]["message"], hostile);
  // HoldsNoControl is used rather than ShowsAsItIs: control characters must be escaped in JSON,
  // but the right-to-left override may stand as it is.
  EXPECT_TRUE(HoldsNoControl(json.out)) << "JSON carries the text exactly, its controls escaped";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliReportHostile, ::testing::ValuesIn(kHostileReportTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// However long a text a log holds, a line of the report stays readable.
TEST_F(CliReport, ALongTextIsCutInTheTextForm) {
  const std::string station(5000, 's');
  std::ofstream(path, std::ios::binary) << Line({"10:00:00.000", station, "VX0001"});
  const CommandRun run = bench.Run({"report", path});
  EXPECT_NE(run.out.find(std::string(64, 's') + "..."), std::string::npos) << run.out;
  // Finding 64 characters with dots after them and no run of 65 fixes the cut at exactly 64.
  EXPECT_EQ(run.out.find(std::string(65, 's')), std::string::npos);
  const auto rows = CsvRows(bench.Run({"report", "--csv", path}).out);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[1][1], station) << "the CSV keeps it whole";
}

}  // namespace
}  // namespace vexa::cli
