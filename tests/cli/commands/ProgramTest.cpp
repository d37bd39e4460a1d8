// program: which recorder it chooses, its flow in time (searching, waiting,
// interrupts) and the cause it gives for a failed attempt.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "tests/cli/CliHarness.h"
#include "tests/cli/JsonLines.h"
#include "tests/support/SimRecorders.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using sim::SimCall;
using sim::SimHidBus;
using sim::SimInterface;
using testing_sim::PluggedInto;
using testing_sim::Recorder;
using testing_sim::WithOutputReport;
using testing_sim::Writing;

// Gives the position of the first such call in the log. A call that was never made gives the log's
// size, one past the last index, so a caller comparing positions needs another check that the call
// took place, such as the exit code.
std::size_t IndexOfCall(const CliHarness& bench, SimCall call) {
  const auto log = bench.CallLog();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].call == call) return i;
  }
  return log.size();
}

// The text printed from the connect onwards after a successful write. The leading newline leaves a
// blank line after the search's own line, and the whole is compared for equality, so every space
// and dot counts.
constexpr char kSuccessLines[] =
    "\nConnecting to VEXA ... passed.\nProgramming TORVA Version...passed.\n"
    "The update operation was successful!\nPlease power cycle the device.\n";

// The dialog's connect takes the first serial-less recorder for a
// one-character serial; the command line never programs another recorder.
TEST(CliProgram, SerialChoosesExactlyThatRecorder) {
  // The two recorders differ in report length as well as serial. A request of 64 bytes at
  // interface 1 shows that both the target and the size of the report came from the recorder with
  // serial X, not from the serial-less one with 40 bytes listed before it.
  CliHarness bench({WithOutputReport(40, Recorder(u"")), WithOutputReport(64, Recorder(u"X"))});
  const CommandRun run = bench.Run({"--json", "program", "--serial", "X"});
  EXPECT_EQ(run.exitCode, kExitDone);
  const auto requests = bench.bus.ReceivedWrites();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].interfaceIndex, 1u);
  EXPECT_EQ(requests[0].bytes.size(), 64u);
  const Json result = JsonLines(run.out).at(0);
  EXPECT_EQ(result["result"], "programmed");
  EXPECT_EQ(result["serial"], "X");
}

// One bench of recorders, one command line and what must come of it. The indexes in written follow
// the order of interfaces, so with {B2, A1} the serial A1 is index 1.
struct ChoiceCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  std::vector<std::string> arguments;
  int exitCode;
  // One entry per request in the order received, so a recorder written twice would appear twice.
  // Empty means that no recorder may be touched.
  std::vector<std::size_t> written;  // interfaces written to
};

// The cases that find nothing pass --wait 0, so that one search settles them. Typing VX\x1b as
// plain characters fits two recorders: it is the shown form of the one holding the control
// character and the literal serial of the other. That is a usage error, and neither is written.
// Doubling the backslash gives the shown form of the literal one (index 1), and typing the control
// character itself picks the other (index 0).
const ChoiceCase kChoices[] = {
    {"FirstListedWithoutSerial", {Recorder(u"B2"), Recorder(u"A1")}, {"program"}, kExitDone, {0}},
    {"ChosenSecond", {Recorder(u"B2"), Recorder(u"A1")}, {"program", "--serial", "A1"}, kExitDone, {1}},
    {"OneCharacterSerial", {Recorder(u""), Recorder(u"7")}, {"program", "--serial", "7"}, kExitDone, {1}},
    {"ZeroIsASerialLikeAnyOther", {Recorder(u""), Recorder(u"0")}, {"program", "--serial", "0"}, kExitDone, {1}},
    {"EmptySerialChoosesTheSerialLess", {Recorder(u"A1"), Recorder(u"")}, {"program", "--serial", ""}, kExitDone, {1}},
    {"LongSerial",
     {Recorder(std::u16string(60, u'L') + u"1"), Recorder(std::u16string(60, u'L') + u"2")},
     {"program", "--serial", std::string(60, 'L') + "2"},
     kExitDone,
     {1}},
    {"WideSerialAsTyped",
     {Recorder(u"A"), Recorder(u"caf\u00e9")},
     {"program", "--serial", "caf\xc3\xa9"},
     kExitDone,
     {1}},
    {"EscapedSerialAsShown",
     {Recorder(u"A"), Recorder(u"A\x1b[2J")},
     {"program", "--serial", "A\\x1b[2J"},
     kExitDone,
     {1}},
    {"ControlsInTheShownFormBeyond126Characters",
     {Recorder(u"A"), Recorder(std::u16string(100, u'\x1b'))},
     {"program", "--serial",
      [] {
        // Each control character takes four characters in the shown form, so a serial of 100 is
        // typed as 400. Only the typed form passes the 126 of the case's name; the serial itself
        // stays below it.
        std::string shown;
        for (int i = 0; i < 100; ++i) shown += "\\x1b";
        return shown;
      }()},
     kExitDone,
     {1}},
    {"EscapeThatIsNoShownFormPicksNothing",
     {Recorder(u"A")},
     {"program", "--serial", "\\x41", "--wait", "0"},
     kExitNothingFound,
     {}},
    {"BackslashSerialAsShown",
     {Recorder(u"A"), Recorder(u"\\x41")},
     {"program", "--serial", "\\\\x41"},
     kExitDone,
     {1}},
    {"ShownFormOfOneIsTheOtherAsTyped",
     {Recorder(u"VX\x1b"), Recorder(u"VX\\x1b")},
     {"program", "--serial", "VX\\x1b"},
     kExitUsage,
     {}},
    {"ShownFormOfTheLiteralOneOfTwo",
     {Recorder(u"VX\x1b"), Recorder(u"VX\\x1b")},
     {"program", "--serial", "VX\\\\x1b"},
     kExitDone,
     {1}},
    {"ControlCharacterItselfOfTwo",
     {Recorder(u"VX\x1b"), Recorder(u"VX\\x1b")},
     {"program", "--serial", "VX\x1b"},
     kExitDone,
     {0}},
    {"AbsentSerial", {Recorder(u"A1")}, {"program", "--serial", "Z9", "--wait", "0"}, kExitNothingFound, {}},
    {"PrefixIsNotTheSerial", {Recorder(u"A12")}, {"program", "--serial", "A1", "--wait", "0"}, kExitNothingFound, {}},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CliChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CliChoice, ProgramsOnlyTheChosenRecorder) {
  CliHarness bench(GetParam().interfaces);
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  std::vector<std::size_t> written;
  // Reduces each request to its target, so that one comparison of vectors catches a wrong
  // recorder, a missing write and an extra one.
  for (const auto& request : bench.bus.ReceivedWrites()) written.push_back(request.interfaceIndex);
  EXPECT_EQ(written, GetParam().written);
  // A default SimResources has nothing open or outstanding. The check applies to the cases that
  // fail too: an early return must release what the search opened.
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
}

// The case's name becomes part of the test's name, so it must be unique within the table and made
// of letters and digits, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CliChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliFlow, APresentRecorderIsProgrammedAtOnce) {
  CliHarness bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitDone);
  // Compares the whole output, so any additional line, such as a notice about waiting, would fail
  // here.
  EXPECT_EQ(run.out, std::string("Searching for VEXA ... found A1.\n") + kSuccessLines);
  EXPECT_TRUE(bench.clock.sleeps.empty()) << "no wait before the search, the update or the return";
  EXPECT_EQ(bench.clock.Elapsed(), 0s);
}

TEST(CliFlow, ARecorderThatAppearsIsProgrammedRightAfterTheSearchThatFindsIt) {
  CliHarness bench;
  // The recorder arrives halfway between two searches that are a second apart. The search at 2 s
  // must miss it and the one at 3 s must find it, which tells a regular schedule from one that
  // reacts to the arrival.
  bench.clock.At(2500ms, [&] { bench.bus.Add(Recorder(u"A1")); });
  const CommandRun run = bench.Run({"program", "--interval", "1"});
  EXPECT_EQ(run.exitCode, kExitDone);
  // Searches at 0, 1, 2 and 3 s; the one at 3 s finds it.
  ASSERT_EQ(bench.clock.sleeps.size(), 3u);
  // The ends of the sleeps are compared as times since the start, 1, 2 and 3 s, so a search that
  // slipped from its schedule would show even if the number of sleeps were right.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bench.clock.sleeps[i].until, std::chrono::seconds(i + 1));
  EXPECT_EQ(bench.seen->Calls(SimCall::GetPresentInterfaces), 4u);
  // callsBefore is used as a position in the call log. The search that finds the recorder comes
  // first after the last sleep, so the write must lie strictly beyond that position.
  EXPECT_GT(IndexOfCall(bench, SimCall::WriteFile), bench.clock.sleeps.back().callsBefore);
  EXPECT_EQ(bench.clock.Elapsed(), 3s) << "no wait after the search that found it";
}

TEST(CliFlow, WaitAndIntervalBoundTheSearching) {
  CliHarness bench;
  // The interval does not divide the wait. After the search at 9 s the next would fall at 12 s,
  // past the limit of 10, so the command gives up at 9 s instead of sleeping through the last
  // second. The message still names the 10 seconds asked for.
  const CommandRun run = bench.Run({"program", "--wait", "10", "--interval", "3"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(bench.seen->Calls(SimCall::GetPresentInterfaces), 4u) << "searches at 0, 3, 6 and 9 s";
  EXPECT_EQ(bench.clock.Elapsed(), 9s);
  EXPECT_NE(run.out.find("No VEXA recorder found within 10 seconds."), std::string::npos) << run.out;
}

TEST(CliFlow, WaitOfZeroSearchesOnce) {
  CliHarness bench;
  // A wait of zero still allows the first search; it rules out only the sleeping and the searches
  // after it.
  EXPECT_EQ(bench.Run({"program", "--wait", "0"}).exitCode, kExitNothingFound);
  EXPECT_EQ(bench.seen->Calls(SimCall::GetPresentInterfaces), 1u);
  EXPECT_TRUE(bench.clock.sleeps.empty());
}

TEST(CliFlow, InterruptBetweenSearchesEndsAtOnce) {
  CliHarness bench;
  // No interval is given here. Two searches fit in before 1.5 s, and the interrupt falls into the
  // sleep after the second, which must be cut short rather than run to its end.
  bench.clock.At(1500ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_EQ(bench.clock.Elapsed(), 1500ms) << "the sleep ends with the interrupt";
  EXPECT_EQ(bench.seen->Calls(SimCall::GetPresentInterfaces), 2u);
}

TEST(CliFlow, InterruptDuringASearchEndsItBetweenInterfaces) {
  std::vector<SimInterface> many;
  // With 50 interfaces, a command that looked at the flag only between searches would open all of
  // them. Stopping at 3 shows that the flag is checked for each interface.
  for (int i = 0; i < 50; ++i) many.push_back(Recorder(u""));
  CliHarness bench(many);
  int opens = 0;
  bench.beforeOpen = [&](const char*) {
    // The flag goes up just before the third open is carried out. That open is still made and
    // counted, and its handle must be closed again, as the check of the resources below shows.
    if (++opens == 3) bench.interrupted = true;
  };
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_EQ(opens, 3) << "no interface is examined after the interrupt";
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 0u);
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
}

// An interrupt that comes once the search has listed the recorder, or while
// the connect opens it: the connection is closed unwritten and the command
// ends as interrupted, one recorder or a bench.
struct InterruptBeforeWriteCase {
  const char* name;
  std::vector<std::string> arguments;
  unsigned interruptAtOpen;  // the search opens the interface first, the connect second
  // Counts the whole run, the interrupted open included. With 1 the connect is never tried; with 2
  // it opened the recorder and had to close it unwritten. For --each, 2 also means that no further
  // search followed.
  unsigned opensMade;
};

void PrintTo(const InterruptBeforeWriteCase& c, std::ostream* os) { *os << c.name; }

class CliInterruptBeforeWrite : public ::testing::TestWithParam<InterruptBeforeWriteCase> {};

TEST_P(CliInterruptBeforeWrite, WritesNothingAndEndsInterrupted) {
  CliHarness bench({Recorder(u"A1")});
  unsigned opens = 0;
  bench.beforeOpen = [&](const char*) {
    if (++opens == GetParam().interruptAtOpen) bench.interrupted = true;
  };
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitInterrupted) << run.out << run.err;
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << "programmed after the interrupt";
  EXPECT_EQ(opens, GetParam().opensMade);
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{}) << "the connection is closed";
  // The interrupt must be noticed before the programming is announced, or the operator would read
  // of an update that never began.
  EXPECT_EQ(run.out.find("Programming TORVA"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
}

const InterruptBeforeWriteCase kInterruptsBeforeWrite[] = {
    {"DuringTheSearchThatListsIt", {"program"}, 1, 1},
    {"DuringTheConnect", {"program"}, 2, 2},
    {"DuringTheConnectOfABench", {"program", "--each"}, 2, 2},
    {"DuringTheConnectWithASerial", {"program", "--serial", "A1"}, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliInterruptBeforeWrite, ::testing::ValuesIn(kInterruptsBeforeWrite),
                         [](const auto& info) { return std::string(info.param.name); });

// An interrupt that comes while the write request is out (pending, or
// already completed inside WriteFile): the writer settles the request, and
// the command reports what became of it and ends with that verdict.
struct InterruptedWriteCase {
  // The four ways a request can stand when the interrupt arrives: finished, slow but finishing,
  // cancelled after its time limit, and not finishing even when cancelled.
  const char* name;
  sim::WriteBehaviour write;
  // Delay of a Slow write, 0 in the other cases. The 100 ms used below lie under the 500 ms that
  // the timeout message names, so this write completes by itself and no cancel is expected.
  std::uint32_t slowMs;
  int exitCode;
  const char* verdictLine;
  // Expected CancelIo calls. The interrupt must not cause one by itself: a slow write that is
  // still in time keeps 0, and only the writes that run out of time have 1.
  unsigned cancels;
  bool leftForTheProcessEnd;  // a request that never finishes is not waited for forever
};

void PrintTo(const InterruptedWriteCase& c, std::ostream* os) { *os << c.name; }

class CliInterruptedWrite : public ::testing::TestWithParam<InterruptedWriteCase> {};

TEST_P(CliInterruptedWrite, SettlesTheRequestAndReportsIt) {
  const InterruptedWriteCase& c = GetParam();
  SimInterface recorder = Writing(c.write, Recorder(u"A1"));
  recorder.slowMs = c.slowMs;
  CliHarness bench({recorder});
  bool pendingAtInterrupt = false;
  // Runs once the write has been issued. It notes whether the request is still outstanding before
  // raising the flag, which proves that the interrupt came at the intended moment: with Ok the
  // request is already settled, with the other behaviours it is pending.
  bench.afterWrite = [&] {
    pendingAtInterrupt = bench.bus.Resources().outstandingWrites == 1;
    bench.interrupted = true;
  };
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_NE(run.out.find(c.verdictLine), std::string::npos) << run.out;
  EXPECT_EQ(bench.seen->Calls(SimCall::CancelIo), c.cancels);
  EXPECT_EQ(pendingAtInterrupt, c.write != sim::WriteBehaviour::Ok) << "the interrupt came while the write was out";
  // The opposite of an interrupt before the write, which must be reported as such. Once a request
  // is out, its outcome decides both the text and the exit code, because the recorder may have
  // taken the report.
  EXPECT_EQ(run.err.find("interrupted"), std::string::npos) << "the verdict is the write's: " << run.err;
  if (c.leftForTheProcessEnd) {
    // The stuck request outlives its cancel, so the resources cannot return to their default here.
    // Releasing the buffer while the request is pending would let the request use freed memory.
    EXPECT_EQ(bench.bus.Resources().outstandingWrites, 1) << "its buffer stays valid while the request lives";
  } else {
    EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
  }
}

const InterruptedWriteCase kInterruptedWrites[] = {
    {"CompletedInsideWriteFile", sim::WriteBehaviour::Ok, 0, kExitDone, "The update operation was successful!", 0,
     false},
    {"SlowWriteStillPending", sim::WriteBehaviour::Slow, 100, kExitDone, "The update operation was successful!", 0,
     false},
    {"WriteThatTimesOut", sim::WriteBehaviour::Timeout, 0, kExitFailed, "Programming TORVA Version...failed.", 1,
     false},
    {"StuckWrite", sim::WriteBehaviour::Stuck, 0, kExitFailed, "Programming TORVA Version...failed.", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliInterruptedWrite, ::testing::ValuesIn(kInterruptedWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliFlow, InterruptedListAndWatchEndAtOnce) {
  CliHarness bench({Recorder(u"A1"), Recorder(u"B2")});
  // The flag goes up at the first open. With two recorders present, a single OpenDevice call shows
  // that the list stopped before the second.
  bench.beforeOpen = [&](const char*) { bench.interrupted = true; };
  EXPECT_EQ(bench.Run({"list"}).exitCode, kExitInterrupted);
  EXPECT_EQ(bench.seen->Calls(SimCall::OpenDevice), 1u);
  // The same bench serves the second run, so the hook and the flag must both be cleared first.
  // Left in place, the hook would raise the flag again at the next open, long before 4.5 s.
  bench.beforeOpen = nullptr;
  bench.interrupted = false;
  bench.clock.At(4500ms, [&] { bench.interrupted = true; });
  EXPECT_EQ(bench.Run({"watch"}).exitCode, kExitDone) << "watching ends normally when interrupted";
  EXPECT_EQ(bench.clock.Elapsed(), 4500ms);
}

// A recorder that fails in a known way, with the complete error text and the complete JSON error
// object expected for it.
struct CauseCase {
  const char* name;
  SimInterface recorder;
  const char* textLine;
  // Compared as a whole object, so the null members must be present too. The platform's error
  // number is in parentheses in the text line, while JSON carries it in code and leaves it out of
  // message: 87 for the refused write, null for the two failures without one.
  Json error;
};

const CauseCase kCauses[] = {
    {"WriteTimedOut", Writing(sim::WriteBehaviour::Timeout, Recorder(u"A1")),
     "vexa-update: write failed: the recorder did not take the report within 500 ms\n",
     Json::parse(
         R"({"stage":"write","status":4,"code":null,"name":null,"text":null,"message":"the recorder did not take the report within 500 ms"})")},
    {"WriteRefused", Writing(sim::WriteBehaviour::Refuse, Recorder(u"A1")),
     "vexa-update: write failed: the recorder refused the report (error 87)\n",
     Json::parse(
         R"({"stage":"write","status":5,"code":87,"name":null,"text":null,"message":"the recorder refused the report"})")},
    {"ReportTooShort", WithOutputReport(20, Recorder(u"A1")),
     "vexa-update: write failed: the recorder's output report (20 bytes) is too short for the record\n",
     Json::parse(
         R"({"stage":"write","status":5,"code":null,"name":null,"text":null,"message":"the recorder's output report (20 bytes) is too short for the record"})")},
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class CliCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CliCause, FailedAttemptSaysWhyInTextAndJson) {
  CliHarness text({GetParam().recorder});
  const CommandRun textRun = text.Run({"program"});
  EXPECT_EQ(textRun.exitCode, kExitFailed);
  EXPECT_EQ(textRun.err, GetParam().textLine);
  // The second form of output gets a fresh bench, so that the failed first attempt cannot
  // influence it.
  CliHarness json({GetParam().recorder});
  const CommandRun jsonRun = json.Run({"--json", "program"});
  const Json result = JsonLines(jsonRun.out).at(0);
  EXPECT_EQ(result["result"], "write-failed");
  EXPECT_EQ(result["error"], GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCause, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// One writer per recorder: a recorder another program takes between the
// search and the connect is waited for within --wait, never written through
// a shared open; held until --wait ends, it is a failed connect.
struct HeldCase {
  // Describes another program's hold on the recorder and how the command must end because of it.
  const char* name;
  ShareMode hold;
  std::optional<std::chrono::milliseconds> releasedAt;  // none: held to the end
  int exitCode;
  std::size_t writes;
  // Simulated time at the end of the run. A release at 2.5 s is noticed by the next try at 3 s; a
  // recorder that is never released uses up the full 10 s of --wait.
  std::chrono::milliseconds elapsed;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class CliHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(CliHeld, IsWaitedForWithinWaitAndNeverSharedInTheWrite) {
  const HeldCase& c = GetParam();
  CliHarness bench({Recorder(u"A1")});
  PlatformHandle other = kInvalidHandle;
  int opens = 0;
  bench.beforeOpen = [&](const char* path) {
    // The first open belongs to the search and the second to the connect, so the other program
    // gets in just ahead of the connect. The count equals 2 only once, so the later tries do not
    // take the recorder again.
    if (++opens == 2) other = bench.bus.OpenDevice(path, c.hold);  // between the search and the connect
  };
  // The exchange leaves an invalid handle behind, so the test no longer refers to a handle it has
  // closed.
  if (c.releasedAt) bench.clock.At(*c.releasedAt, [&] { bench.bus.CloseHandle(std::exchange(other, kInvalidHandle)); });
  const CommandRun run = bench.Run({"program", "--wait", "10"});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), c.writes);
  EXPECT_EQ(bench.clock.Elapsed(), c.elapsed);
  // Position 0 means that the notice opens the error output. More may follow it, so only the start
  // is compared.
  EXPECT_EQ(run.err.find("vexa-update: A1 (port not known) is in use by another program; trying again until --wait "
                         "ends\n"),
            0u)
      << run.err;
  if (!c.releasedAt) {
    const std::string ending = "vexa-update: connect failed: the recorder is in use by another program (error 32)\n";
    // Compares the tail of the output. The minimum keeps the start position from wrapping below
    // zero when the output is shorter than the expected ending; substr would then throw instead of
    // showing a readable difference.
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), ending.size())), ending) << run.err;
    bench.bus.CloseHandle(other);
  }
}

// Both share modes are needed. Against an exclusive holder an open is bound to fail, but a shared
// holder would admit another shared open, and the write must not happen then either.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliHeld,
    ::testing::Values(HeldCase{"HeldSharedThenLetGo", ShareMode::Shared, 2500ms, kExitDone, 1, 3s},
                      HeldCase{"HeldExclusivelyThenLetGo", ShareMode::Exclusive, 2500ms, kExitDone, 1, 3s},
                      HeldCase{"HeldSharedToTheEnd", ShareMode::Shared, std::nullopt, kExitFailed, 0, 10s},
                      HeldCase{"HeldExclusivelyToTheEnd", ShareMode::Exclusive, std::nullopt, kExitFailed, 0, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorder another program holds from before the first search cannot be
// listed: it is in use, not absent. It is waited for within --wait and
// programmed once let go; held to the end, the connect failed (exit 1), where
// "not found" (exit 2) would send the operator looking for a cable.
TEST(CliHeldFromTheStart, IsInUseAndWaitedFor) {
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go at 2.5 s" : "held to the end");
    // This recorder has no serial, so the notice has to name it by its port, 1-4. In the cases
    // above, the serial A1 identifies it and the port is unknown.
    CliHarness bench({PluggedInto("1-4", Recorder(u""))});
    // Taken before the run begins, so even the first search meets a recorder it cannot open.
    PlatformHandle other = bench.bus.OpenDevice(bench.bus.PathOf(0).c_str(), ShareMode::Exclusive);
    if (letGo) bench.clock.At(2500ms, [&] { bench.bus.CloseHandle(std::exchange(other, kInvalidHandle)); });
    const CommandRun run = bench.Run({"program", "--wait", "10"});
    EXPECT_EQ(run.exitCode, letGo ? kExitDone : kExitFailed) << run.err;
    EXPECT_EQ(bench.bus.ReceivedWrites().size(), letGo ? 1u : 0u);
    EXPECT_EQ(run.err.find("vexa-update: the recorder at port 1-4 is in use by another program; trying again until "
                           "--wait ends\n"),
              0u)
        << run.err;
    if (!letGo) {
      EXPECT_NE(run.err.find("connect failed: the recorder is in use by another program"), std::string::npos)
          << run.err;
      // The search must not report an absent recorder on the way to the failed connect, as the two
      // messages would contradict each other.
      EXPECT_EQ(run.out.find("No VEXA recorder"), std::string::npos) << run.out;
      bench.bus.CloseHandle(other);
    }
  }
}

}  // namespace
}  // namespace vexa::cli
