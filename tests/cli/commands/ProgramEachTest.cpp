// program --each: which recorders a bench programs, over the attachments the
// simulated bus makes on a virtual clock, and what the log tells it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/BenchLedger.h"
#include "cli/PlatformServices.h"
#include "tests/cli/CliHarness.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LogFileTest.h"
#include "tests/support/SimRecorders.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing_sim::PluggedInto;
using testing_sim::Recorder;
using testing_sim::WithOutputReport;
using testing_sim::Writing;

SimInterface At(std::string port, std::u16string serial, int interfaceNumber = -1) {
  return PluggedInto(std::move(port), Recorder(std::move(serial), interfaceNumber));
}

SimInterface ArrivingAt(std::uint32_t ms, SimInterface device) {
  device.arriveAtMs = ms;
  return device;
}

// The ports the JSON attempts went to, in order.
std::vector<std::string> AttemptedPorts(const std::string& out) {
  std::vector<std::string> ports;
  for (const Json& line : JsonLines(out)) {
    if (line.contains("result")) ports.push_back(line.value("port", std::string("(none)")));
  }
  return ports;
}

// The fake clock's wall time at `since` after the start, as the bench shows it.
std::string ShownTime(std::chrono::milliseconds since) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797328800250));
  return LocalTimeText(start + since, start + since);
}

struct RuleCase {
  const char* name;
  std::vector<SimInterface> set;
  std::function<void(CliHarness&)> plan;  // what happens on the bus, and when
  std::vector<std::string> arguments;
  std::vector<std::string> attemptedPorts;  // as the JSON attempts name them
  std::vector<std::string> said;            // on the error stream (operator lines with --json), in this order
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class BenchRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(BenchRule, ProgramsEachAttachmentAsTheRuleSays) {
  const RuleCase& c = GetParam();
  CliHarness bench(c.set);
  if (c.plan) c.plan(bench);
  bench.clock.At(9s, [&] { bench.interrupted = true; });
  std::vector<std::string> arguments{"--json", "program", "--each"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const CommandRun run = bench.Run(arguments);
  // The recorders of one search are attempted at once, in no set order.
  std::vector<std::string> attempted = AttemptedPorts(run.out), expected = c.attemptedPorts;
  std::sort(attempted.begin(), attempted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(attempted, expected) << run.out << run.err;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), c.attemptedPorts.size());
  std::size_t from = 0;
  for (const std::string& words : c.said) {
    const std::size_t at = run.err.find(words, from);
    EXPECT_NE(at, std::string::npos) << "'" << words << "' in order in:\n" << run.err;
    from = at == std::string::npos ? from : at + words.size();
  }
}

const std::string kNotAgain = ": programmed at " + ShownTime(0ms) + "; not programmed again.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchRule,
    ::testing::Values(
        // udev makes each interface usable on its own: the recorder is the
        // same attachment whichever of its interfaces a search lists first.
        RuleCase{"SerialLessInterfacesUsableAtDifferentTimes",
                 {At("1-1", u"", 1), ArrivingAt(500, At("1-1", u"", 0))},
                 nullptr,
                 {},
                 {"1-1"},
                 {}},
        RuleCase{"InterfacesWithoutPortUsableAtDifferentTimes",
                 {Recorder(u"X", 1), ArrivingAt(500, Recorder(u"X", 0))},
                 nullptr,
                 {"--every-attachment"},
                 {"(none)"},
                 {}},
        // New units that share one factory serial number, one after another
        // on one port: said, never silent; programmed with the option.
        RuleCase{"OneSerialNumberOnOnePortIsProgrammedOnceAndSaidSo",
                 {At("1-1", u"VX1")},
                 [](CliHarness& bench) {
                   bench.clock.At(2500ms, [&bench] { bench.bus.Unplug(0); });
                   bench.clock.At(4500ms, [&bench] { bench.bus.Add(At("1-1", u"VX1")); });
                 },
                 {},
                 {"1-1"},
                 {"VX1 at port 1-1" + kNotAgain}},
        RuleCase{"EveryAttachmentProgramsEachUnitOfOneSerialNumber",
                 {At("1-1", u"VX1")},
                 [](CliHarness& bench) {
                   bench.clock.At(2500ms, [&bench] { bench.bus.Unplug(0); });
                   bench.clock.At(4500ms, [&bench] { bench.bus.Add(At("1-1", u"VX1")); });
                 },
                 {"--every-attachment"},
                 {"1-1", "1-1"},
                 {"Every recorder is programmed each time it is plugged in"}},
        RuleCase{"TwoUnitsOfOneSerialNumberAtOnceAreOneRecorderToTheRule",
                 {At("1-2", u"VX1"), At("1-3", u"VX1")},
                 nullptr,
                 {},
                 {"1-2"},
                 {"VX1 at port 1-3" + kNotAgain}},
        // Reseating after a failure is the operator's first reflex.
        RuleCase{"AFailedRecorderIsTriedAgainWhenPluggedInAgain",
                 {Writing(sim::WriteBehaviour::Refuse, At("1-1", u"VX1"))},
                 [](CliHarness& bench) {
                   bench.clock.At(2500ms, [&bench] { bench.bus.Unplug(0); });
                   bench.clock.At(4500ms, [&bench] { bench.bus.Add(At("1-1", u"VX1")); });
                 },
                 {},
                 {"1-1", "1-1"},
                 {}},
        RuleCase{"AFailedRecorderIsNotTriedAgainWhileItStaysPlugged",
                 {Writing(sim::WriteBehaviour::Refuse, At("1-1", u"VX1"))},
                 nullptr,
                 {},
                 {"1-1"},
                 {}},
        // Stations on one PC: each takes its hub's port and what is behind it.
        RuleCase{"PortsChooseTheStationsRecorders",
                 {At("1-1.2", u"A"), At("1-2", u"B"), At("1-10", u"C"), At("1-1", u"D"), At("2-1.1.4", u"E")},
                 nullptr,
                 {"--port", "1-1", "--port", "2-1.1"},
                 {"1-1.2", "1-1", "2-1.1.4"},
                 {"Only recorders at ports 1-1, 2-1.1, or behind a hub plugged in there."}},
        // The interface that takes the report is refused for a moment after
        // it arrives (udev's rule not applied yet): the attempt waits for it
        // rather than going through the interface beside it.
        RuleCase{"WaitsForTheInterfaceThatTakesTheReport",
                 {ArrivingAt(500, WithOutputReport(0, At("1-1", u"VX1", 0))), ArrivingAt(500, At("1-1", u"VX1", 1))},
                 [](CliHarness& bench) {
                   bench.announced = true;
                   bench.bus.SetOpenError(1, kErrorAccessDenied);
                   bench.clock.At(700ms, [&bench] { bench.bus.SetOpenError(1, 0); });
                 },
                 {},
                 {"1-1"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The attempt of the udev case went through the interface that takes the report.
TEST(BenchRuleDetail, TheRefusedInterfaceIsTheOneWrittenOnceItOpens) {
  CliHarness bench({ArrivingAt(500, WithOutputReport(0, At("1-1", u"VX1", 0))), ArrivingAt(500, At("1-1", u"VX1", 1))});
  bench.announced = true;
  bench.bus.SetOpenError(1, kErrorAccessDenied);
  bench.clock.At(700ms, [&] { bench.bus.SetOpenError(1, 0); });
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  bench.Run({"program", "--each"});
  const auto writes = bench.bus.ReceivedWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].interfaceIndex, 1u);
  EXPECT_LT(bench.clock.Elapsed(), 3001ms);
}

// --- the log as the bench's ledger --------------------------------------------------------

using BenchLedgerFile = LogFileTest;

const std::string kA1Programmed =
    R"({"time":"2026-12-15T09:00:00.000Z","serial":"A1","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER
    R"(",)"
    R"("version":")" VEXA_VERSION_TEXT R"(","tool":"vexa-update )" VEXA_VERSION_TEXT R"(","host":"bench-1"})";

struct LedgerCase {
  const char* name;
  std::string logBefore;
  std::vector<std::string> options;
  std::vector<std::string> programmed;  // serial numbers, in order
  std::vector<std::string> said;        // each somewhere in what the command printed
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class BenchLedgerRead : public BenchLedgerFile, public ::testing::WithParamInterface<LedgerCase> {};

TEST_P(BenchLedgerRead, CountsWhatTheLogRecordsAndSkipsWhatIsNoRecord) {
  const LedgerCase& c = GetParam();
  Write(c.logBefore);
  CliHarness bench({Recorder(u"A1"), Recorder(u"B2")});
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  std::vector<std::string> arguments{"--json", "program", "--each", "--log", path};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const CommandRun run = bench.Run(arguments);
  // Both are attempted at once: in the order their attempts end.
  std::vector<std::string> programmed;
  for (const Json& line : JsonLines(run.out)) {
    if (line.contains("result")) programmed.push_back(line["serial"]);
  }
  std::sort(programmed.begin(), programmed.end());
  EXPECT_EQ(programmed, c.programmed) << run.err;
  for (const std::string& words : c.said) EXPECT_NE(run.err.find(words), std::string::npos) << words << "\n" << run.err;
  // Nothing that was in the log is lost, and every line written is whole.
  const std::string after = Contents();
  EXPECT_EQ(after.substr(0, c.logBefore.size()), c.logBefore);
  const std::vector<Json> added = JsonLines(after.substr(c.logBefore.size()));
  std::size_t records = 0;
  for (const Json& line : added) {
    if (line.is_discarded()) continue;  // the line end that closes a line cut short
    EXPECT_TRUE(line.is_object() && line.contains("serial")) << line;
    ++records;
  }
  EXPECT_EQ(records, c.programmed.size()) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchLedgerRead,
    ::testing::Values(
        LedgerCase{"ARecorderTheLogRecordsIsNotProgrammedAgain",
                   kA1Programmed + "\n",
                   {},
                   {"B2"},
                   {": 1 record read; 1 serial number recorded as programmed will not be programmed again.\n",
                    "A1 (port not known): programmed at " +
                        LocalTimeText(std::chrono::system_clock::time_point(std::chrono::milliseconds(1797325200000)),
                                      std::chrono::system_clock::time_point(std::chrono::milliseconds(1797328800250))) +
                        "; not programmed again.\n"}},
        LedgerCase{"IgnoreLogProgramsItAgain", kA1Programmed + "\n", {"--ignore-log"}, {"A1", "B2"}, {}},
        // The start line is true for the options given: every attachment is
        // programmed, so the log sets none aside.
        LedgerCase{"EveryAttachmentSetsNoneAside",
                   kA1Programmed + "\n",
                   {"--every-attachment"},
                   {"A1", "B2"},
                   {": 1 record read.\n"}},
        LedgerCase{
            "AFailedRecordDoesNotCount",
            R"({"time":"2026-12-15T09:00:00.000Z","serial":"A1","result":"write-failed","package":")" VEXA_PACKAGE_IDENTIFIER
            R"(",)"
            R"("version":")" VEXA_VERSION_TEXT R"("})"
            "\n",
            {},
            {"A1", "B2"},
            {}},
        LedgerCase{
            "AnotherVersionsRecordDoesNotCount",
            R"({"time":"2026-12-15T09:00:00.000Z","serial":"A1","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER
            R"(",)"
            R"("version":"1.7.0.22"})"
            "\n",
            {},
            {"A1", "B2"},
            {}},
        LedgerCase{"DamagedAndForeignLinesAreSkippedAndSaid",
                   "not a record\n{\"serial\":\"B2\"}\n" + kA1Programmed + "\n\x01\xff{\n",
                   {},
                   {"B2"},
                   {": 3 lines skipped (lines 1, 2, 4): not records of vexa-update"}},
        LedgerCase{
            "ALineCutShortIsClosedBeforeTheNextRecord", kA1Programmed + "\n{\"time\":\"2026-12", {}, {"B2"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two benches on one recorder: the other holds it while it programs it and
// records it in the shared log; this one waits, reads the record, and does
// not write the recorder or log a failure.
TEST_F(BenchLedgerFile, AnotherBenchsAttemptIsWaitedForAndItsRecordRead) {
  CliHarness bench({PluggedInto("1-4", Recorder(u"A1"))});
  PlatformHandle other = kInvalidHandle;
  int opens = 0;
  bench.beforeOpen = [&](const char* path) {
    if (++opens != 2) return;  // the first is this bench's search, the second its connect
    other = bench.bus.OpenDevice(path, ShareMode::Exclusive);
    Write(R"({"time":"2026-12-15T10:00:00.100Z","serial":"A1","port":"1-4","result":"programmed",)"
          R"("package":")" VEXA_PACKAGE_IDENTIFIER R"(","version":")" VEXA_VERSION_TEXT R"("})"
          "\n");
  };
  bench.clock.At(2500ms, [&] { bench.bus.CloseHandle(other); });
  bench.clock.At(6s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program", "--each", "--log", path});
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty());
  EXPECT_NE(run.out.find("A1 at port 1-4: in use by another program; tried again at the next search.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("A1 at port 1-4: programmed at " + ShownTime(-150ms) + "; not programmed again.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(JsonLines(Contents()).size(), 1u) << "no line of this bench's: " << Contents();
  EXPECT_EQ(run.exitCode, kExitInterrupted) << "ended by the operator with nothing attempted";
}

// A log rotated by copy-and-truncate under a running bench: the bench reads
// the emptied file from its start again, so another bench's record written
// after the rotation counts, and what the log held before still counts.
TEST_F(BenchLedgerFile, ALogEmptiedUnderTheBenchIsReadFromItsStartAgain) {
  const std::string foreign = "a line of another program's, longer than the record below\n";
  Write(kA1Programmed + "\n" + foreign);
  CliHarness bench;
  bench.clock.At(1s, [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << R"({"time":"2026-12-15T10:00:00.000Z","serial":"B2","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER
           R"(",)"
           R"("version":")" VEXA_VERSION_TEXT R"("})"
           "\n";
  });
  bench.clock.At(2s, [&] { bench.bus.Add(Recorder(u"B2")); });
  bench.clock.At(4s, [&] { bench.bus.Add(Recorder(u"A1")); });
  bench.clock.At(6s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program", "--each", "--log", path});
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << run.out;
  for (const char* serial : {"B2", "A1"}) {
    EXPECT_NE(run.out.find(std::string(serial) + " (port not known): programmed at "), std::string::npos)
        << serial << "\n"
        << run.out;
  }
  EXPECT_NE(run.err.find(" is shorter than when it was last read (emptied by a log rotation?): reading it again "
                         "from its start\n"),
            std::string::npos)
      << run.err;
}

// Two benches and a recorder without a serial number: the other bench holds
// it, programs it and records it at 1 s, then lets go. This bench met it
// held at its first search, so its attachment began before that record,
// and the record is about it: it is not programmed a second time.
TEST_F(BenchLedgerFile, ARecorderAnotherBenchHoldsWhenFirstSeenIsProgrammedOnce) {
  CliHarness bench({At("1-1", u"")});
  PlatformHandle other = bench.bus.OpenDevice(bench.bus.PathOf(0).c_str(), ShareMode::Exclusive);
  bench.clock.At(1s, [&] {
    Write(R"({"time":")" + Rfc3339Utc(bench.clock.WallNow()) + R"(","serial":"","port":"1-1","result":"programmed",)"
          R"("package":")" VEXA_PACKAGE_IDENTIFIER R"(","version":")" VEXA_VERSION_TEXT R"("})"
          "\n");
    bench.bus.CloseHandle(std::exchange(other, kInvalidHandle));
  });
  bench.clock.At(6s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--log", path});
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << run.err;
  EXPECT_NE(run.err.find("the recorder in use at port 1-1: held by another program; tried again at the next "
                         "search.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the recorder at port 1-1: programmed at "), std::string::npos) << run.err;
  std::vector<std::string> events;
  for (const Json& line : JsonLines(run.out)) {
    if (line.contains("event")) events.push_back(line["event"]);
    EXPECT_FALSE(line.contains("result")) << "no attempt: " << line.dump();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"in-use", "not-programmed-again"})) << run.out;
}

// An interrupt ends the reading of the log between its chunks: a bench
// interrupted before it began reads nothing of it, says nothing of it, and
// programs nothing.
TEST_F(BenchLedgerFile, AnInterruptEndsTheReadingOfTheLog) {
  std::string records;
  for (int i = 0; i < 20000; ++i) records += kA1Programmed + "\n";
  Write(records);
  CliHarness bench({Recorder(u"B2")});
  bench.interrupted = true;
  const CommandRun run = bench.Run({"program", "--each", "--log", path});
  EXPECT_EQ(run.exitCode, kExitInterrupted) << run.err;
  EXPECT_EQ(run.out.find(" records read"), std::string::npos) << run.out;
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty());
}

// A log deleted or replaced under a running bench would take its records
// where no reader of the path finds them: the bench notices before its next
// attempt, says so and stops (74), and B, plugged in after, is not
// programmed. Windows refuses to delete a file the bench holds open, and
// the bench goes on with it.
#ifdef _WIN32
constexpr bool kOpenFilesCanBeDeleted = false;  // without delete sharing, which the log's handle does not give
#else
constexpr bool kOpenFilesCanBeDeleted = true;
#endif

TEST_F(BenchLedgerFile, ALogDeletedOrReplacedUnderTheBenchStopsIt) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    std::filesystem::remove(path);
    CliHarness bench({Recorder(u"A1")});
    bool deleted = false;
    bench.clock.At(1s, [&] {
      std::error_code error;
      deleted = std::filesystem::remove(path, error);
      if (deleted && replaced) Write("{}\n");
    });
    bench.clock.At(2s, [&] { bench.bus.Add(Recorder(u"B2")); });
    bench.clock.At(5s, [&] { bench.interrupted = true; });
    const CommandRun run = bench.Run({"program", "--each", "--log", path});
    EXPECT_EQ(deleted, kOpenFilesCanBeDeleted);
    if (!deleted) {
      EXPECT_EQ(run.exitCode, kExitDone) << run.err;
      EXPECT_EQ(bench.bus.ReceivedWrites().size(), 2u) << "a log that cannot go goes on being the ledger";
      EXPECT_EQ(JsonLines(Contents()).size(), 2u) << Contents();
      continue;
    }
    EXPECT_EQ(run.exitCode, kExitOutputFailed) << run.err;
    EXPECT_EQ(bench.bus.ReceivedWrites().size(), 1u) << "only A1, before the log went";
    const std::string why = replaced ? "another file took its name" : "it was deleted";
    EXPECT_NE(run.err.find("vexa-update: the log " + path + " is no longer the file this bench appends to (" + why +
                           "); nothing more is programmed"),
              std::string::npos)
        << run.err;
  }
}

// A recorder whose interfaces come one by one: the first listed does not
// take the report, and the attempt fails for it; the one that does, coming
// later, makes the recorder due again in the same attachment.
TEST(CliEach, AnInterfaceThatTakesTheReportArrivingLaterIsTried) {
  CliHarness bench({WithOutputReport(8, At("1-1", u"VX7", 0)), ArrivingAt(500, At("1-1", u"VX7", 1))});
  bench.clock.At(4s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each"});
  std::vector<std::string> results;
  for (const Json& line : JsonLines(run.out)) {
    if (line.contains("result")) results.push_back(line["result"]);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"write-failed", "programmed"})) << run.out << run.err;
  const auto writes = bench.bus.ReceivedWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].interfaceIndex, 1u) << "through the interface that takes the report";
}

// --port takes a list as well as repeats: "1-1,1-2" is two ports, never one
// that no recorder is at. Another station's recorder is never opened, not
// even by a search: it could be in the middle of that station's attempt.
TEST(CliEach, PortListIsSeveralPorts) {
  CliHarness bench({At("1-1", u"A"), At("1-2", u"B"), At("1-3", u"C")});
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--port", "1-1,1-2"});
  std::vector<std::string> attempted = AttemptedPorts(run.out);
  std::sort(attempted.begin(), attempted.end());
  EXPECT_EQ(attempted, (std::vector<std::string>{"1-1", "1-2"})) << run.out << run.err;
  EXPECT_NE(run.err.find("a recorder at port 1-3: not at this station's ports; not programmed here.\n"),
            std::string::npos)
      << run.err;
  for (const sim::OpenAttempt& open : bench.bus.OpenAttempts()) EXPECT_NE(open.path, bench.bus.PathOf(2));
  CliHarness one({At("1-1", u"A")});
  EXPECT_EQ(one.Run({"program", "--port", "1-1,1-2"}).exitCode, kExitUsage);
}

// On Linux a USB write the recorder takes after the writer gave up stays in
// the kernel until it does: its true outcome, known before the connection
// closes, is the ledger's last word on the attempt, whether it came while the
// writer waited for the cancel or after that wait.
TEST_F(BenchLedgerFile, AWriteThatCompletesLateIsRecordedAsProgrammed) {
  // The writer gives up at 500 ms and waits 2 s more for the cancel.
  for (const std::uint32_t takenAtMs : {1500u, 3000u}) {
    SCOPED_TRACE("taken at " + std::to_string(takenAtMs) + " ms");
    std::filesystem::remove(path);
    SimInterface late = Writing(sim::WriteBehaviour::Late, Recorder(u"A1"));
    late.slowMs = takenAtMs;
    CliHarness bench({late});
    const CommandRun run = bench.Run({"program", "--each", "--count", "1", "--log", path});
    EXPECT_EQ(run.exitCode, kExitDone) << run.err;
    const std::vector<Json> lines = JsonLines(Contents());
    ASSERT_EQ(lines.size(), 2u) << Contents();
    EXPECT_EQ(lines[0]["result"], "write-failed");
    EXPECT_EQ(lines[1]["result"], "programmed-late");
    EXPECT_EQ(lines[1]["serial"], "A1");
    EXPECT_FALSE(lines[1].contains("error")) << "a write that went out is no failure: " << lines[1].dump();
    EXPECT_TRUE(lines[1]["ms"].contains("write")) << lines[1].dump();
    const std::string verdictThenLate =
        "Programming TORVA Version...failed.\nA1 (port not known): the recorder took the report after all; "
        "programmed.\n";
    EXPECT_NE(run.out.find(verdictThenLate), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n1 programming, 0 failed.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no failure is told for a write that went out";

    // A bench started again reads the late record as programmed.
    CliHarness again({Recorder(u"A1")});
    again.clock.At(2s, [&] { again.interrupted = true; });
    const CommandRun second = again.Run({"program", "--each", "--log", path});
    EXPECT_TRUE(again.bus.ReceivedWrites().empty()) << second.out;
  }
}

// The bench's run as the operator sees it: order, summary, interrupts. The
// recorders one search lists are attempted at once, and their objects come
// as the attempts end; a recorder plugged in later comes after them.
TEST(CliEach, ProgramsEveryRecorderOnceInOrder) {
  CliHarness bench({Recorder(u"A1"), Writing(sim::WriteBehaviour::Refuse, Recorder(u"B2")), Recorder(u"")});
  bench.clock.At(2s, [&] { bench.bus.Add(Recorder(u"C3")); });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--count", "4"});
  EXPECT_EQ(run.exitCode, kExitFailed) << "one attempt failed";
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  std::set<std::pair<std::string, std::string>> firstSearch;
  for (std::size_t i = 0; i < 3; ++i) firstSearch.emplace(lines[i]["serial"], lines[i]["result"]);
  EXPECT_EQ(firstSearch, (std::set<std::pair<std::string, std::string>>{
                             {"A1", "programmed"}, {"B2", "write-failed"}, {"", "programmed"}}));
  EXPECT_EQ(lines[3]["serial"], "C3");
  EXPECT_EQ(lines[4], Json::parse(R"({"summary":{"programmed":3,"failed":1}})"));
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 4u) << "the failed one is not retried, the others once each";
}

// Ctrl-C before any attempt still sums up, in JSON as in text.
TEST(CliEach, AnInterruptWithNoAttemptStillSumsUp) {
  CliHarness bench;
  bench.clock.At(2s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each"});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_EQ(lines.back(), Json::parse(R"({"summary":{"programmed":0,"failed":0}})"));
}

TEST(CliEach, ASerialLessRecorderIsProgrammedAgainAfterItWasGone) {
  CliHarness bench({Recorder(u"")});
  bench.clock.At(2500ms, [&] { bench.bus.Unplug(0); });
  bench.clock.At(4500ms, [&] {
    SimInterface again = Recorder(u"");
    again.path = bench.bus.PathOf(0);
    bench.bus.Add(again);
  });
  const CommandRun run = bench.Run({"program", "--each", "--count", "2"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 2u);
  EXPECT_EQ(bench.clock.Elapsed(), 5s) << "programmed again at the first search that lists it anew";
  EXPECT_NE(run.out.find("\n2 programmings, 0 failed.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("A recorder with a serial number is programmed once in this run; one without a serial "
                         "number, each time it is plugged in. A failed one is tried again when it is plugged in "
                         "again.\n"),
            0u)
      << "the rule, said once, at the start: " << run.out;
  EXPECT_EQ(run.out.find("is programmed once", 80), std::string::npos) << "said once: " << run.out;
}

TEST(CliEach, InterruptedBeforeAnyAttemptIs130) {
  CliHarness bench;
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  EXPECT_EQ(bench.Run({"program", "--each"}).exitCode, kExitInterrupted);
}

TEST(CliEach, InterruptedAfterAttemptsSumsUp) {
  CliHarness bench({Recorder(u"A1")});
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program", "--each"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_NE(run.out.find("\n1 programming, 0 failed.\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vexa::cli
