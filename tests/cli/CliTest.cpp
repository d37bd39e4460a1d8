/*
 * Runs whole command lines against simulated HID devices on a simulated clock and checks the exit
 * code, text, JSON, log lines and bus calls that result. A test builds a Bench from a list of
 * interfaces, may schedule plugging, unplugging or an interrupt on its clock or hook an open or a
 * write, and then compares the CommandRun from Run with the expected outcome. Bus, clock, hooks
 * and interrupt flag belong to the Bench and outlive a Run, so events are set up before the Run
 * they should strike. Case tables feed the parameterised tests.
 */
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/sim/DeviceRecording.h"
#include "device/sim/SimDeviceSet.h"
#include "device/sim/SimHidBus.h"
#include "tests/cli/CliBench.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LogFileTest.h"
#include "tests/support/ForwardingHidPlatform.h"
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

// Takes the device by value and returns the changed copy, so it can wrap Recorder() inside a table
// row. The behaviour need not be a failure: the interrupted-write cases pass Ok and Slow through
// here as well.
SimInterface Failing(SimInterface device, sim::WriteBehaviour write) {
  device.write = write;
  return device;
}

// Position of the first such call in the bus log, or the log's size when there was none. An absent
// call therefore compares as later than everything logged, and a caller that checks order must
// also know that the call took place.
std::size_t IndexOfCall(const SimHidBus& bus, SimCall call) {
  const auto log = bus.CallLog();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].call == call) return i;
  }
  return log.size();
}

// What a successful attempt prints after the search line. It begins with a line break, so the text
// that follows "found A1.\n" starts with an empty line.
constexpr char kSuccessLines[] =
    "\nConnecting to VEXA ... passed.\nProgramming TORVA Version...passed.\n"
    "The update operation was successful!\nPlease power cycle the device.\n";

// --- list ------------------------------------------------------------------------------

TEST(CliList, ListsEveryRecorderInTextAndJson) {
  // The recorder without a serial number sits in the middle to show that it keeps its place and
  // its share of the count. Text gives it a placeholder, JSON an empty string, so a script can
  // tell it from a device whose serial number happens to read like the placeholder.
  Bench bench({Recorder(u"A1"), Recorder(u""), Recorder(u"B2")});
  const CommandRun text = bench.Run({"list"});
  EXPECT_EQ(text.exitCode, kExitDone);
  EXPECT_EQ(text.out, "3 VEXA recorders found:\n  A1\n  (no serial number)\n  B2\n");
  const CommandRun json = bench.Run({"--json", "list"});
  // Comparing whole vectors of whole objects pins the number of lines and the set of keys: a
  // second line or an added key, such as a hint, would fail here.
  EXPECT_EQ(JsonLines(json.out), std::vector<Json>{Json::parse(R"({"count":3,"serials":["A1","","B2"],
      "recorders":[{"serial":"A1","port":null},{"serial":"","port":null},{"serial":"B2","port":null}]})")});
  // A default SimResources stands for nothing held: no open handle and no outstanding write may be
  // left once a command has returned.
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
}

// One serial number on several recorders (a factory default on new units):
// each is listed with the port it is plugged into.
TEST(CliList, RecordersOfOneSerialNumberAreListedWithTheirPorts) {
  // B2 has no port, so its text line carries no parenthesis and its JSON port is null, while the
  // two that share a serial number show theirs.
  Bench bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001")), Recorder(u"B2")});
  const CommandRun text = bench.Run({"list"});
  EXPECT_EQ(text.out, "3 VEXA recorders found:\n  VX0001  (port 1-1.2)\n  VX0001  (port 1-1.3)\n  B2\n");
  const CommandRun json = bench.Run({"--json", "list"});
  EXPECT_EQ(JsonLines(json.out).at(0)["recorders"], Json::parse(R"([{"serial":"VX0001","port":"1-1.2"},
      {"serial":"VX0001","port":"1-1.3"},{"serial":"B2","port":null}])"));
  const CommandRun diagnose = bench.Run({"--json", "diagnose"});
  EXPECT_EQ(JsonLines(diagnose.out).at(0)["interfaces"][1]["port"], "1-1.3");
  EXPECT_NE(bench.Run({"diagnose"}).out.find("        port 1-1.3\n"), std::string::npos);
}

// --serial that matches several recorders is refused with their ports;
// --port chooses one, alone or with --serial.
struct PortChoiceCase {
  // Becomes the test's name through the lambda at the instantiation, so it has to be letters and
  // digits and unique within its table. The same goes for the name field of the other case
  // structs.
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::optional<std::size_t> written;  // the interface written to
  const char* errContains;             // nullptr: nothing on stderr
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// the struct. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its name.
void PrintTo(const PortChoiceCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it exists so that TEST_P can reach its case through GetParam(). Each
// test builds its own Bench.
class CliPortChoice : public ::testing::TestWithParam<PortChoiceCase> {};

TEST_P(CliPortChoice, ProgramsOnlyTheOneAskedForOrRefuses) {
  Bench bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001")),
               PluggedInto("2-4", Recorder(u"B2"))});
  std::vector<std::string> arguments = GetParam().arguments;
  // With a wait of zero the command searches once. The cases that match nothing then end after
  // that search instead of repeating it until the default wait is over.
  arguments.insert(arguments.end(), {"--wait", "0"});
  const CommandRun run = bench.Run(arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  const auto writes = bench.bus.ReceivedWrites();
  if (GetParam().written) {
    // ASSERT rather than EXPECT, because the next line indexes the vector and must not run when it
    // is empty.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].interfaceIndex, *GetParam().written);
  } else {
    EXPECT_TRUE(writes.empty()) << "a recorder was programmed on a guess";
  }
  if (GetParam().errContains == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(GetParam().errContains), std::string::npos) << run.err;
  }
}

// Serial number and port narrow the choice together. VX0001 sits at 1-1.2 and 1-1.3, so adding
// port 1-1.3 leaves interface 1, while adding port 2-4, where B2 is, leaves nobody. That last case
// counts as nothing found, not as a usage error, and leaves stderr empty; a serial number that
// fits two recorders is a usage error that lists both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliPortChoice,
    ::testing::Values(
        PortChoiceCase{"SerialOfSeveralIsRefused",
                       {"program", "--serial", "VX0001"},
                       kExitUsage,
                       std::nullopt,
                       "--serial 'VX0001' matches 2 recorders: VX0001 at port 1-1.2, VX0001 at port 1-1.3. Nothing "
                       "was programmed. Choose one with --port."},
        PortChoiceCase{
            "SerialAndPortChooseOne", {"program", "--serial", "VX0001", "--port", "1-1.3"}, kExitDone, 1, nullptr},
        PortChoiceCase{"PortAloneChoosesOne", {"program", "--port", "2-4"}, kExitDone, 2, nullptr},
        PortChoiceCase{"PortOfAnotherSerial",
                       {"program", "--serial", "VX0001", "--port", "2-4"},
                       kExitNothingFound,
                       std::nullopt,
                       nullptr},
        PortChoiceCase{"PortNobodyIsIn", {"program", "--port", "9-9"}, kExitNothingFound, std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Where no port tells them apart (a device off USB, Windows without a
// location, an old recording), --serial naming two recorders is refused as
// it is with ports: either could be the one meant.
TEST(CliPortChoice, ASerialOfTwoRecordersWithoutPortsIsRefused) {
  // A plain TEST may share its suite name with the parameterised tests above: those are registered
  // under the instantiation prefix, as Cases/CliPortChoice, so the two fixture classes do not
  // clash.
  Bench bench({Recorder(u"VX0001"), Recorder(u"VX0001")});
  const CommandRun run = bench.Run({"program", "--serial", "VX0001", "--wait", "0"});
  EXPECT_EQ(run.exitCode, kExitUsage) << run.out << run.err;
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << "a recorder was programmed on a guess";
  EXPECT_NE(run.err.find("--serial 'VX0001' matches 2 recorders: VX0001 (port not known), VX0001 (port not known)"),
            std::string::npos)
      << run.err;
}

// A bench of new units that all carry one serial number, with
// --every-attachment: each programmed once, told apart by its port.
TEST(CliEach, RecordersOfOneSerialNumberAreEachProgrammedOnce) {
  Bench bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001"))});
  // Without --count the run goes on until it is interrupted. The interrupt comes late enough for
  // several searches to have listed both recorders again, which is what could lead to a second
  // write.
  bench.clock.At(3500ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--every-attachment"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const auto writes = bench.bus.ReceivedWrites();
  ASSERT_EQ(writes.size(), 2u) << "each once, over several searches";
  // The serial numbers are equal, so the interface index is what proves that two different
  // recorders were written to, and not one of them twice.
  EXPECT_NE(writes[0].interfaceIndex, writes[1].interfaceIndex);
  const std::vector<Json> lines = JsonLines(run.out);
  EXPECT_EQ(lines.at(0)["port"], "1-1.2");
  EXPECT_EQ(lines.at(1)["port"], "1-1.3");
}

TEST(CliList, NothingFoundExitsWithTwo) {
  Bench bench;
  const CommandRun run = bench.Run({"list"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(run.out, "No VEXA recorder found.\n");
}

TEST(CliList, SimulatedSetIsUsedWhenAsked) {
  // The bus holds a recorder the command must not see. With --simulate the devices come from the
  // option's text, and the empty call log shows that the bus was not even searched.
  Bench bench({Recorder(u"REAL")});
  const CommandRun run = bench.Run({"--simulate=serial=S1;serial=S2", "--json", "list"});
  EXPECT_EQ(JsonLines(run.out)[0]["serials"], Json::parse(R"(["S1","S2"])"));
  EXPECT_EQ(bench.bus.CallLog().size(), 0u) << "the real devices are not touched";
}

// --- program: choice ---------------------------------------------------------------------

// The dialog's connect takes the first serial-less recorder for a
// one-character serial; the command line never programs another recorder.
TEST(CliProgram, SerialChoosesExactlyThatRecorder) {
  // The serial-less recorder comes first, where a lenient match would pick it. The two report
  // lengths differ, 40 and 64 bytes, so the size of the written request confirms the choice
  // independently of the interface index.
  Bench bench({WithOutputReport(40, Recorder(u"")), WithOutputReport(64, Recorder(u"X"))});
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

struct ChoiceCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  std::vector<std::string> arguments;
  int exitCode;
  // Indices into interfaces, in the order of the writes; empty when nothing may be written.
  std::vector<std::size_t> written;  // interfaces written to
};

// A typed serial number matches a recorder either as the characters themselves or as the form the
// list shows, where a control becomes \x1b and a backslash is doubled. With VX+ESC and the literal
// VX\x1b both present, typing VX\x1b fits the first as shown and the second as typed, so it is
// refused; VX\\x1b fits only the second and a raw ESC only the first. \x41 alone finds nothing,
// because the list shows a printable A as it is.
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
        // Builds the shown form of 100 ESC characters, four typed characters for each, 400 in all.
        // The limit of 126 characters holds for the serial number and not for the typed text, so
        // this must be accepted although it is far longer than 126.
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

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CliChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CliChoice, ProgramsOnlyTheChosenRecorder) {
  Bench bench(GetParam().interfaces);
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  std::vector<std::size_t> written;
  // Keeps one entry per write instead of a set, so a second write to the right interface fails the
  // comparison just as a write to the wrong one does.
  for (const auto& request : bench.bus.ReceivedWrites()) written.push_back(request.interfaceIndex);
  EXPECT_EQ(written, GetParam().written);
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CliChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// --- program: the flow in time ------------------------------------------------------------

TEST(CliFlow, APresentRecorderIsProgrammedAtOnce) {
  // Nothing here advances the clock except a sleep, so an empty list of sleeps and an elapsed time
  // of zero together show that the command added no pause of its own.
  Bench bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out, std::string("Searching for VEXA ... found A1.\n") + kSuccessLines);
  EXPECT_TRUE(bench.clock.sleeps.empty()) << "no wait before the search, the update or the return";
  EXPECT_EQ(bench.clock.Elapsed(), 0s);
}

TEST(CliFlow, ARecorderThatAppearsIsProgrammedRightAfterTheSearchThatFindsIt) {
  Bench bench;
  // Falls between the searches at 2 s and 3 s. The event fires while the command sleeps, so the
  // device is on the bus when the next search starts.
  bench.clock.At(2500ms, [&] { bench.bus.Add(Recorder(u"A1")); });
  const CommandRun run = bench.Run({"program", "--interval", "1"});
  EXPECT_EQ(run.exitCode, kExitDone);
  // Searches at 0, 1, 2 and 3 s; the one at 3 s finds it.
  ASSERT_EQ(bench.clock.sleeps.size(), 3u);
  // The sleeps are checked by their end, in time since the start: 1 s, 2 s and 3 s. A search that
  // slipped by a little each round would show up here.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bench.clock.sleeps[i].until, std::chrono::seconds(i + 1));
  EXPECT_EQ(bench.bus.Calls(SimCall::GetPresentInterfaces), 4u);
  // callsBefore gives the place in the bus log at which the last sleep began. The first WriteFile
  // must lie beyond it, which proves that the write followed the search after that sleep and not
  // an earlier one.
  EXPECT_GT(IndexOfCall(bench.bus, SimCall::WriteFile), bench.clock.sleeps.back().callsBefore);
  EXPECT_EQ(bench.clock.Elapsed(), 3s) << "no wait after the search that found it";
}

TEST(CliFlow, WaitAndIntervalBoundTheSearching) {
  // With a search each 3 s the next after 9 s would fall at 12 s, past the 10 s allowed. The
  // command gives up at 9 s and does not sleep out the remaining second, though its message still
  // names the full 10.
  Bench bench;
  const CommandRun run = bench.Run({"program", "--wait", "10", "--interval", "3"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(bench.bus.Calls(SimCall::GetPresentInterfaces), 4u) << "searches at 0, 3, 6 and 9 s";
  EXPECT_EQ(bench.clock.Elapsed(), 9s);
  EXPECT_NE(run.out.find("No VEXA recorder found within 10 seconds."), std::string::npos) << run.out;
}

TEST(CliFlow, WaitOfZeroSearchesOnce) {
  // Zero means one search without a sleep, not no search at all.
  Bench bench;
  EXPECT_EQ(bench.Run({"program", "--wait", "0"}).exitCode, kExitNothingFound);
  EXPECT_EQ(bench.bus.Calls(SimCall::GetPresentInterfaces), 1u);
  EXPECT_TRUE(bench.clock.sleeps.empty());
}

TEST(CliFlow, InterruptBetweenSearchesEndsAtOnce) {
  Bench bench;
  // Lies between the searches at 1 s and 2 s, so two searches have been made when the sleep is cut
  // short at 1.5 s.
  bench.clock.At(1500ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_EQ(bench.clock.Elapsed(), 1500ms) << "the sleep ends with the interrupt";
  EXPECT_EQ(bench.bus.Calls(SimCall::GetPresentInterfaces), 2u);
}

TEST(CliFlow, InterruptDuringASearchEndsItBetweenInterfaces) {
  // Enough interfaces that a search which ran to its end would be unmistakable: it would open 50
  // instead of 3.
  std::vector<SimInterface> many;
  for (int i = 0; i < 50; ++i) many.push_back(Recorder(u""));
  Bench bench(many);
  int opens = 0;
  // The hook runs ahead of an open, which lets the flag change in the middle of a search, where no
  // sleep gives the clock a chance to fire an event.
  bench.beforeOpen = [&](const char*) {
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
  // Opens counted over the whole run. It equals interruptAtOpen when the interrupted open is the
  // last one made.
  unsigned opensMade;
};

void PrintTo(const InterruptBeforeWriteCase& c, std::ostream* os) { *os << c.name; }

class CliInterruptBeforeWrite : public ::testing::TestWithParam<InterruptBeforeWriteCase> {};

TEST_P(CliInterruptBeforeWrite, WritesNothingAndEndsInterrupted) {
  Bench bench({Recorder(u"A1")});
  unsigned opens = 0;
  // Sets the flag during the chosen open. That open still goes through, so in the connect cases
  // there is a real connection to be closed again, which the check on the bus resources below
  // covers.
  bench.beforeOpen = [&](const char*) {
    if (++opens == GetParam().interruptAtOpen) bench.interrupted = true;
  };
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitInterrupted) << run.out << run.err;
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << "programmed after the interrupt";
  EXPECT_EQ(opens, GetParam().opensMade);
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{}) << "the connection is closed";
  // The attempt must stop before it announces the programming; an operator who saw that line could
  // think the recorder had been written to.
  EXPECT_EQ(run.out.find("Programming TORVA"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
}

// In the first row the flag is set during the search's own open, so the connect is never tried and
// one open is counted. In the others it is set during the second open, the connect's, and the
// command has to notice it between connecting and writing.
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
  const char* name;
  sim::WriteBehaviour write;
  // Delay used by the Slow row. Its 100 ms stay within the 500 ms after which a write counts as
  // timed out, so that request finishes by itself and needs no cancel.
  std::uint32_t slowMs;
  int exitCode;
  const char* verdictLine;
  // Expected CancelIo calls: one where the time limit runs out, none where the write completes. An
  // interrupt alone must not add a cancel, since a half-settled report could not be given a true
  // verdict.
  unsigned cancels;
  bool leftForTheProcessEnd;  // a request that never finishes is not waited for forever
};

void PrintTo(const InterruptedWriteCase& c, std::ostream* os) { *os << c.name; }

class CliInterruptedWrite : public ::testing::TestWithParam<InterruptedWriteCase> {};

TEST_P(CliInterruptedWrite, SettlesTheRequestAndReportsIt) {
  const InterruptedWriteCase& c = GetParam();
  SimInterface recorder = Failing(Recorder(u"A1"), c.write);
  recorder.slowMs = c.slowMs;
  Bench bench({recorder});
  bool pendingAtInterrupt = false;
  // Runs right after WriteFile was issued, the earliest moment at which a request can be out. It
  // notes whether the request is still pending before it raises the interrupt, so the test can
  // later prove that it struck where the case says.
  bench.afterWrite = [&] {
    pendingAtInterrupt = bench.bus.Resources().outstandingWrites == 1;
    bench.interrupted = true;
  };
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_NE(run.out.find(c.verdictLine), std::string::npos) << run.out;
  EXPECT_EQ(bench.bus.Calls(SimCall::CancelIo), c.cancels);
  // Ok completes inside WriteFile and leaves nothing outstanding; the other behaviours leave one
  // request pending. If this fails, the case did not exercise the interrupt it was meant to.
  EXPECT_EQ(pendingAtInterrupt, c.write != sim::WriteBehaviour::Ok) << "the interrupt came while the write was out";
  EXPECT_EQ(run.err.find("interrupted"), std::string::npos) << "the verdict is the write's: " << run.err;
  if (c.leftForTheProcessEnd) {
    // A request that even the cancel does not end still refers to its buffer, so it has to remain
    // counted as outstanding after the command has returned. Releasing the buffer at that point
    // would leave the pending write with memory that is gone.
    EXPECT_EQ(bench.bus.Resources().outstandingWrites, 1) << "its buffer stays valid while the request lives";
  } else {
    EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
  }
}

// The verdict follows the write and not the interrupt: two rows end as done and two as failed, and
// none with the interrupted exit code. The last two differ in what the cancel achieves. A
// timed-out request is settled by it, a stuck one stays outstanding.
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
  Bench bench({Recorder(u"A1"), Recorder(u"B2")});
  bench.beforeOpen = [&](const char*) { bench.interrupted = true; };
  // Two recorders are present but one open is counted: the interrupt raised during the first open
  // keeps the second from being examined.
  EXPECT_EQ(bench.Run({"list"}).exitCode, kExitInterrupted);
  EXPECT_EQ(bench.bus.Calls(SimCall::OpenDevice), 1u);
  // Hook and flag persist on the Bench. Both have to be reset, or the watch below would be
  // interrupted at its first open.
  bench.beforeOpen = nullptr;
  bench.interrupted = false;
  // Time stands at zero still, since the interrupted list did not sleep. The interrupt at 4.5 s
  // falls between two searches of the watch and cuts its sleep short.
  bench.clock.At(4500ms, [&] { bench.interrupted = true; });
  EXPECT_EQ(bench.Run({"watch"}).exitCode, kExitDone) << "watching ends normally when interrupted";
  EXPECT_EQ(bench.clock.Elapsed(), 4500ms);
}

TEST(CliWatch, SearchesAtOnceThenEveryInterval) {
  Bench bench({Recorder(u"A1")});
  // With searches at 0, 2 and 4 s, unplugging at 3 s makes the third the first to miss the
  // recorder. Two sleeps for three searches show that --count ends the command without a wait
  // after the last one.
  bench.clock.At(3s, [&] { bench.bus.Unplug(0); });
  const CommandRun run = bench.Run({"watch", "--count", "3"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found A1.\nSearching for VEXA ... found A1.\nSearching for VEXA ... not found.\n");
  ASSERT_EQ(bench.clock.sleeps.size(), 2u);
  EXPECT_EQ(bench.clock.sleeps[0].from, 0s);
  EXPECT_EQ(bench.clock.sleeps[0].until, 2s);
  EXPECT_EQ(bench.clock.sleeps[1].until, 4s);
}

TEST(CliWatch, JsonPrintsOneLinePerSearch) {
  Bench bench({Recorder(u"A1")});
  // In JSON mode the progress text moves to stderr, so stdout holds nothing but one JSON object
  // per search and can be read line by line.
  const CommandRun run = bench.Run({"--json", "watch", "--count", "2", "--interval", "5"});
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], Json::parse(R"({"count":1,"serials":["A1"],"recorders":[{"serial":"A1","port":null}]})"));
  EXPECT_EQ(run.err, "Searching for VEXA ... found A1.\nSearching for VEXA ... found A1.\n");
  EXPECT_EQ(bench.clock.Elapsed(), 5s);
}

// --- causes --------------------------------------------------------------------------------

struct CauseCase {
  const char* name;
  SimInterface recorder;
  // The whole of stderr for the text run, compared for equality, so a second message about the
  // same failure would fail the case.
  const char* textLine;
  Json error;
};

// The code is null when the failure carries no system error number, as with a time limit or a
// report that is too short. A refusal and a short report share status 5, so code and message are
// what tells them apart in JSON.
const CauseCase kCauses[] = {
    {"WriteTimedOut", Failing(Recorder(u"A1"), sim::WriteBehaviour::Timeout),
     "vexa-update: write failed: the recorder did not take the report within 500 ms\n",
     Json::parse(
         R"({"stage":"write","status":4,"code":null,"message":"the recorder did not take the report within 500 ms"})")},
    {"WriteRefused", Failing(Recorder(u"A1"), sim::WriteBehaviour::Refuse),
     "vexa-update: write failed: the recorder refused the report (error 87)\n",
     Json::parse(R"({"stage":"write","status":5,"code":87,"message":"the recorder refused the report"})")},
    {"ReportTooShort", WithOutputReport(20, Recorder(u"A1")),
     "vexa-update: write failed: the recorder's output report (20 bytes) is too short for the record\n",
     Json::parse(
         R"({"stage":"write","status":5,"code":null,"message":"the recorder's output report (20 bytes) is too short for the record"})")},
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class CliCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CliCause, FailedAttemptSaysWhyInTextAndJson) {
  // Text and JSON each get a Bench of their own, so the second run starts at time zero with a
  // device that has not been written to.
  Bench text({GetParam().recorder});
  const CommandRun textRun = text.Run({"program"});
  EXPECT_EQ(textRun.exitCode, kExitFailed);
  EXPECT_EQ(textRun.err, GetParam().textLine);
  Bench json({GetParam().recorder});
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
  const char* name;
  ShareMode hold;
  // The release has to come before --wait ends for the command to succeed. Without a value the
  // test itself closes the handle after the run.
  std::optional<std::chrono::milliseconds> releasedAt;  // none: held to the end
  int exitCode;
  std::size_t writes;
  std::chrono::milliseconds elapsed;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class CliHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(CliHeld, IsWaitedForWithinWaitAndNeverSharedInTheWrite) {
  const HeldCase& c = GetParam();
  Bench bench({Recorder(u"A1")});
  PlatformHandle other = kInvalidHandle;
  int opens = 0;
  // The search makes the first open and the connect the second. Opening the path for the other
  // program just ahead of that second open recreates the race: the recorder was free when it was
  // listed and is taken when the connect tries it.
  bench.beforeOpen = [&](const char* path) {
    if (++opens == 2) other = bench.bus.OpenDevice(path, c.hold);  // between the search and the connect
  };
  // std::exchange hands over the handle and clears the variable in one step, so the handle is
  // closed once and no stale value remains. The lambda refers to locals of the test, which is
  // sound because the event fires during the Run below.
  if (c.releasedAt) bench.clock.At(*c.releasedAt, [&] { bench.bus.CloseHandle(std::exchange(other, kInvalidHandle)); });
  const CommandRun run = bench.Run({"program", "--wait", "10"});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), c.writes);
  EXPECT_EQ(bench.clock.Elapsed(), c.elapsed);
  // Position 0 means that the notice opens stderr: the operator learns at the first failed try why
  // the command is waiting.
  EXPECT_EQ(run.err.find("vexa-update: A1 (port not known) is in use by another program; trying again until --wait "
                         "ends\n"),
            0u)
      << run.err;
  if (!c.releasedAt) {
    const std::string ending = "vexa-update: connect failed: the recorder is in use by another program (error 32)\n";
    // Compares the tail of stderr. The std::min keeps the start of the substring from wrapping
    // below zero when stderr is shorter than the expected ending; the comparison then simply fails
    // and prints the text.
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), ending.size())), ending) << run.err;
    bench.bus.CloseHandle(other);
  }
}

// A recorder released at 2.5 s is taken by the next try at 3 s, hence one write and 3 s elapsed.
// One that is never released is retried until the 10 s of --wait have passed. Shared and exclusive
// holds expect the same figures, because a shared hold must not be taken as permission to write.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliHeld,
    ::testing::Values(HeldCase{"HeldSharedThenLetGo", ShareMode::Shared, 2500ms, kExitDone, 1, 3s},
                      HeldCase{"HeldExclusivelyThenLetGo", ShareMode::Exclusive, 2500ms, kExitDone, 1, 3s},
                      HeldCase{"HeldSharedToTheEnd", ShareMode::Shared, std::nullopt, kExitFailed, 0, 10s},
                      HeldCase{"HeldExclusivelyToTheEnd", ShareMode::Exclusive, std::nullopt, kExitFailed, 0, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a bench of recorders ------------------------------------------------------------------

TEST(CliEach, ProgramsEveryRecorderOnceInOrder) {
  // --count counts attempts, failed ones included: A1, B2, the serial-less one and then C3, which
  // is plugged in at 2 s, make four. The output has five lines because the summary follows them,
  // and one failed attempt is enough to make the whole run exit as failed.
  Bench bench({Recorder(u"A1"), Failing(Recorder(u"B2"), sim::WriteBehaviour::Refuse), Recorder(u"")});
  bench.clock.At(2s, [&] { bench.bus.Add(Recorder(u"C3")); });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--count", "4"});
  EXPECT_EQ(run.exitCode, kExitFailed) << "one attempt failed";
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0]["serial"], "A1");
  EXPECT_EQ(lines[0]["result"], "programmed");
  EXPECT_EQ(lines[1]["serial"], "B2");
  EXPECT_EQ(lines[1]["result"], "write-failed");
  EXPECT_EQ(lines[2]["serial"], "");
  EXPECT_EQ(lines[3]["serial"], "C3");
  EXPECT_EQ(lines[4], Json::parse(R"({"summary":{"programmed":3,"failed":1}})"));
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 4u) << "the failed one is not retried, the others once each";
}

TEST(CliEach, ASerialLessRecorderIsProgrammedAgainAfterItWasGone) {
  // Without a serial number there is only the attachment to go by. Searches at 3 s and 4 s miss
  // the recorder, so when it shows up again at 5 s it counts as newly plugged in and is programmed
  // a second time.
  Bench bench({Recorder(u"")});
  bench.clock.At(2500ms, [&] { bench.bus.Unplug(0); });
  bench.clock.At(4500ms, [&] {
    SimInterface again = Recorder(u"");
    // The same path is given back on purpose. A command that merely remembered paths would take
    // the recorder for one already done; it must notice the absence in between.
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
  // The rule stands at the start of the output and its words "is programmed once" begin at offset
  // 32. Searching from 80 passes over that first mention and would find a repetition.
  EXPECT_EQ(run.out.find("is programmed once", 80), std::string::npos) << "said once: " << run.out;
}

TEST(CliEach, InterruptedBeforeAnyAttemptIs130) {
  Bench bench;
  // With no device on the bus no attempt is ever made, so there is no result to report and the
  // exit code is that of an interrupt. The next test interrupts after one attempt and gets the
  // verdict of that attempt instead.
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  EXPECT_EQ(bench.Run({"program", "--each"}).exitCode, kExitInterrupted);
}

TEST(CliEach, InterruptedAfterAttemptsSumsUp) {
  Bench bench({Recorder(u"A1")});
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program", "--each"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_NE(run.out.find("\n1 programming, 0 failed.\n"), std::string::npos) << run.out;
}

// --- the log -----------------------------------------------------------------------------------

using CliLog = LogFileTest;

TEST_F(CliLog, OneLinePerAttemptWithEveryField) {
  // Both attempts are logged, the failed one with its cause, and the summary is not: two lines for
  // two attempts. The three durations are zero because the simulated clock does not move while the
  // recorder is found, opened and written at once.
  Bench bench({Recorder(u"A1"), Failing(Recorder(u"B2"), sim::WriteBehaviour::Timeout)});
  EXPECT_EQ(bench.Run({"program", "--each", "--count", "2", "--log", path}).exitCode, kExitFailed);
  const std::vector<Json> lines = JsonLines(Contents());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Json::parse(R"({"time":"2026-12-15T10:00:00.250Z","serial":"A1","result":"programmed",
      "ms":{"search":0,"connect":0,"write":0},
      "package":"TORVA020","version":"1.7.0.23","tool":"vexa-update 1.7.0.23","host":"bench-7"})"));
  EXPECT_EQ(lines[1]["result"], "write-failed");
  EXPECT_EQ(lines[1]["error"]["stage"], "write");
  EXPECT_EQ(lines[1]["error"]["status"], 4);
}

TEST_F(CliLog, RunsAppendAndNeverTruncate) {
  // The temporary stream is destroyed at the end of this statement, which closes the file, so the
  // earlier line is on disk before the first run opens the log.
  std::ofstream(path) << "{\"earlier\":true}\n";
  Bench bench({Recorder(u"A1")});
  bench.Run({"program", "--log", path});
  // A plain program run does not consult the log: the recorder already noted there is programmed
  // and logged again, which gives the third line.
  bench.Run({"program", "--log", path});
  const std::vector<Json> lines = JsonLines(Contents());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Json::parse(R"({"earlier":true})"));
  EXPECT_EQ(lines[2]["serial"], "A1");
}

TEST_F(CliLog, ALogThatCannotBeOpenedStopsBeforeAnyDeviceIsTouched) {
  Bench bench({Recorder(u"A1")});
  // The parent folder does not exist and must not be created on the way, so opening the file has
  // to fail.
  const std::string unopenable = (folder / "missing-folder" / "log").string();
  const CommandRun run = bench.Run({"program", "--log", unopenable});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot open the log " + unopenable + " for appending: "), std::string::npos) << run.err;
  // Compares with the length of the message without its reason, line break included. Being longer
  // proves that some reason follows the colon, without tying the test to the system's wording.
  EXPECT_GT(run.err.size(), ("vexa-update: cannot open the log " + unopenable + " for appending: \n").size())
      << "the reason is given";
  // The log is opened first so that no recorder can be programmed without a record of it. An empty
  // call log shows that not even a search was made.
  EXPECT_TRUE(bench.bus.CallLog().empty());
}

// Only a regular file keeps records: a device in its place (here one that
// refuses every line) is refused before any recorder is touched. A line a
// real file cannot take stops the bench: see VexaUpdateFiles in the process
// tests, which limit the file's size.
TEST_F(CliLog, ALogThatIsNoRegularFileIsRefusedBeforeAnyDevice) {
  Bench bench({Recorder(u"A1"), Recorder(u"B2")});
  const CommandRun run = bench.Run({"program", "--each", "--log", "/dev/full"});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot open the log /dev/full for appending: not a regular file"), std::string::npos)
      << run.err;
  EXPECT_TRUE(bench.bus.CallLog().empty());
}

// Sees each piece of text as it is written, before the next.
class WatchingBuffer final : public std::stringbuf {
 public:
  explicit WatchingBuffer(std::function<void(const std::string&)> onWrite) : onWrite_(std::move(onWrite)) {}

 protected:
  // Hands the piece to the callback before storing it, so the callback sees the state of the world
  // just ahead of the output. Text reaches this method when it is inserted as a block; characters
  // put one at a time go past it.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    onWrite_(std::string(text, static_cast<std::size_t>(count)));
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::function<void(const std::string&)> onWrite_;
};

TEST_F(CliLog, TheLineIsOnDiskBeforeTheOutcomeIsPrinted) {
  Bench bench({Recorder(u"A1")});
  // Stays in place if the verdict is never seen, so the failure message tells that apart from a
  // log that was still empty.
  std::string logAtVerdict = "(verdict never printed)";
  bool programming = false;
  // The connect line ends in "passed.\n" too, so the callback first waits for the programming line
  // and reads the log at the next such piece. The comparison is exact, which means the verdict has
  // to be written to the stream as one piece. If the log line were written or flushed after the
  // verdict, Contents() would not hold it yet.
  WatchingBuffer buffer([&](const std::string& text) {
    if (text.find("Programming TORVA Version...") != std::string::npos)
      programming = true;
    else if (programming && text == "passed.\n")
      logAtVerdict = Contents(), programming = false;
  });
  std::ostream out(&buffer);
  EXPECT_EQ(bench.Run({"program", "--log", path}, &out).exitCode, kExitDone);
  EXPECT_NE(logAtVerdict.find("\"result\":\"programmed\""), std::string::npos) << logAtVerdict;
}

// --- output that cannot be written ----------------------------------------------------------

TEST(CliOutput, AnUnwritableOutputIsAnError) {
  Bench bench({Recorder(u"A1")});
  std::ostringstream broken;
  // The stream has failed before the command starts, so each insertion is silently dropped. The
  // command has to look at the stream's state itself to avoid ending as done with nothing
  // delivered.
  broken.setstate(std::ios::badbit);
  const CommandRun run = bench.Run({"--json", "list"}, &broken);
  EXPECT_EQ(run.exitCode, kExitOutputFailed);
  EXPECT_NE(run.err.find("output could not be written"), std::string::npos) << run.err;
}

// --- text a device reports -------------------------------------------------------------------

struct HostileCase {
  const char* name;
  // As the device reports it, in UTF-16, unpaired surrogates included.
  std::u16string serial;
  std::string exact;  // what JSON carries
};

// JSON carries the same characters as UTF-8: U+009B becomes the bytes C2 9B, and a surrogate
// without its partner, which UTF-8 cannot express, becomes U+FFFD, the bytes EF BF BD. Two
// literals are split because a hex escape takes in each hex digit that follows: "\x9b2J" would
// read the 2 as part of the escape, and "\xbdB" the B.
const HostileCase kHostile[] = {
    {"ClearScreen", u"A\x1b[2JB", "A\x1b[2JB"},
    {"RetitleWindow", u"\x1b]0;owned\x07", "\x1b]0;owned\x07"},
    {"CarriageReturnOverwritingFailed", u"X\rpassed.", "X\rpassed."},
    {"Bell", u"\x07\x07", "\x07\x07"},
    {"Delete", u"AB\x7f", "AB\x7f"},
    {"C1Controls", u"\u0085\u009b2J",
     "\xc2\x85\xc2\x9b"
     "2J"},
    {"Latin1", u"caf\u00e9", "caf\xc3\xa9"},
    {"LoneSurrogate", std::u16string(u"A") + char16_t(0xD800) + u"B",
     "A\xef\xbf\xbd"
     "B"},
    {"Backslash", u"A\\x41", "A\\x41"},
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// No byte the terminal would act on: only printable text and the line ends
// the program writes itself.
bool HasControlBytes(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    // The controls U+0080 to U+009F are encoded in UTF-8 as C2 followed by 80 to 9F. From C2 A0 on
    // the characters are printable, and bytes from 80 to 9F after another lead byte are ordinary
    // parts of a character, so the pair is tested and not the single byte.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

class CliDeviceText : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CliDeviceText, NeverReachesTheTerminalRawAndStaysExactInJson) {
  Bench bench({Recorder(GetParam().serial)});
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"list"}, {"program"}, {"watch", "--count", "1"}}) {
    const CommandRun run = bench.Run(arguments);
    EXPECT_FALSE(HasControlBytes(run.out)) << arguments[0] << ": " << run.out;
    EXPECT_FALSE(HasControlBytes(run.err)) << arguments[0] << ": " << run.err;
  }
  // Here the parsed value is compared, so the escapes of JSON are undone and the serial number
  // must come back unchanged, where the text commands above show it in escaped form.
  const CommandRun list = bench.Run({"--json", "list"});
  EXPECT_EQ(JsonLines(list.out).at(0)["serials"][0], GetParam().exact);
  const CommandRun program = bench.Run({"--json", "program"});
  EXPECT_EQ(program.exitCode, kExitDone);
  EXPECT_EQ(JsonLines(program.out).at(0)["serial"], GetParam().exact);
  // In JSON mode the progress text goes to stderr, still meant for a terminal, so the serial
  // number must be escaped there as well.
  EXPECT_FALSE(HasControlBytes(program.err)) << program.err;
}

// JSON carries every control as an escape, DEL and C1 included: a log
// viewer or a terminal showing the output acts on none of them.
TEST_P(CliDeviceText, JsonOutputsAndTheLogCarryNoRawControl) {
  Bench bench({Recorder(GetParam().serial)});
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--json", "list"}, {"--json", "program"}, {"--json", "diagnose"}, {"--json", "watch", "--count", "1"}}) {
    const CommandRun run = bench.Run(arguments);
    EXPECT_FALSE(HasControlBytes(run.out)) << arguments[1] << ": " << run.out;
  }
  // The case name in the file name keeps the cases apart when they run at the same time. The file
  // is removed first because the log is appended to: a leftover from an earlier run would supply
  // the first line, which is the one read below.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("vexa-cli-controls-" + std::string(GetParam().name) + ".log");
  std::filesystem::remove(log);
  bench.Run({"program", "--log", log.string()});
  std::string logged;
  {
    std::ifstream in(log, std::ios::binary);  // closed before the file goes: Windows refuses otherwise
    logged.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(log);
  EXPECT_FALSE(HasControlBytes(logged)) << logged;
  EXPECT_EQ(JsonLines(logged).at(0)["serial"], GetParam().exact);
}

INSTANTIATE_TEST_SUITE_P(Serials, CliDeviceText, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial number copied from the list may be another recorder's serial
// number as typed: then --serial names two recorders, nothing is guessed, and
// the operator is told how to type each.
TEST(CliSerialChoice, TwoRecordersNamedAreRefusedWithHowToTypeEach) {
  // The message names the recorder that matches as typed first, although it is the second on the
  // bus. Its listed form doubles the backslash, and that form is the way to name it alone; the
  // other one has to be typed with a real ESC character.
  Bench bench({Recorder(u"VX\x1b"), Recorder(u"VX\\x1b")});
  const CommandRun run = bench.Run({"program", "--serial", "VX\\x1b"});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_TRUE(bench.bus.ReceivedWrites().empty()) << "a recorder was programmed on a guess";
  EXPECT_NE(run.err.find("names two recorders: the one listed as VX\\\\x1b (whose serial number is this text as "
                         "typed) and the one listed as VX\\x1b (whose serial number this text shows)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("For the first, type --serial 'VX\\\\x1b'; for the second, type its characters "
                         "themselves, in bash --serial $'VX\\x1b'."),
            std::string::npos)
      << run.err;
  // Two matches must not be reported as if the serial number were absent.
  EXPECT_EQ(run.out.find("is not among"), std::string::npos) << run.out;
}

TEST(CliDeviceText, TheShownFormIsEscapedByCharacter) {
  // ESC becomes four characters, the accented letter stays as it is in UTF-8 and the backslash is
  // doubled. The doubling is what keeps a real ESC and a literal \x1b distinguishable in the list.
  Bench bench({Recorder(u"A\x1b[2J\u00e9\\")});
  EXPECT_EQ(bench.Run({"list"}).out, "1 VEXA recorder found:\n  A\\x1b[2J\xc3\xa9\\\\\n");
}

// --- diagnosis -------------------------------------------------------------------------------

// A path is shown as the system gives it, so it can be copied: no backslash doubled.
TEST(CliDiagnose, ShowsPathsAsTheSystemGivesThem) {
  Bench bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"diagnose"});
  const std::string path = bench.bus.PathOf(0);
  // Asserted first because the check below would prove nothing about doubled backslashes if the
  // path held none.
  ASSERT_EQ(path.rfind("\\\\?\\hid#", 0), 0u) << path;
  EXPECT_NE(run.out.find("  " + path + "\n"), std::string::npos) << run.out;
}

// An interface with ids that are not the recorder's, for showing that other makers' devices are
// left alone and described sparingly.
SimInterface Other() {
  SimInterface device;
  device.vendorId = 0x046D;
  device.productId = 0xC31C;
  return device;
}

// Applies the change to its own copy and returns it, so a table row can set any field of a device
// in place.
SimInterface With(SimInterface device, const std::function<void(SimInterface&)>& change) {
  change(device);
  return device;
}

struct DiagnoseCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  int exitCode;
  const char* verdict;
  // Counts the usable recorders: one that is held, denied or has no readable serial number is not
  // included.
  std::size_t recorders;
  const char* hintMentions;  // null: no hint
};

// One usable recorder is enough for ready, whatever is wrong with others, and then there is no
// hint. Unusable means that a recorder is there but none can be used; absent means that none is
// there, other devices or not. Failing capabilities do not count against a recorder, since it can
// still be opened and its serial number read.
const DiagnoseCase kDiagnoses[] = {
    {"Present", {Other(), Recorder(u"A1")}, kExitDone, "ready", 1, nullptr},
    {"Absent", {Other(), Other()}, kExitNothingFound, "absent", 0, "connect it"},
    {"Nothing", {}, kExitNothingFound, "absent", 0, "connect it"},
    {"Held",
     {With(Recorder(u"A1"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; })},
     kExitFailed,
     "unusable",
     0,
     "close the other program"},
    {"SerialUnreadable",
     {With(Recorder(u"A1"), [](SimInterface& d) { d.serialReadFails = true; })},
     kExitFailed,
     "unusable",
     0,
     "serial number could not be read"},
    {"AccessDenied",
     {With(Recorder(u"A1"), [](SimInterface& d) { d.openError = 5; })},
     kExitFailed,
     "unusable",
     0,
     "denies this user access"},
    {"CapabilitiesFailStillReady",
     {With(Recorder(u"A1"), [](SimInterface& d) { d.capabilitiesFail = true; })},
     kExitDone,
     "ready",
     1,
     nullptr},
    {"ProblemsOfOthersShownButReady",
     {With(Recorder(u"A1"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; }), Recorder(u"B2")},
     kExitDone,
     "ready",
     1,
     nullptr},
};

void PrintTo(const DiagnoseCase& c, std::ostream* os) { *os << c.name; }

class CliDiagnose : public ::testing::TestWithParam<DiagnoseCase> {};

TEST_P(CliDiagnose, GivesTheVerdictAndTheFix) {
  Bench bench(GetParam().interfaces);
  const CommandRun json = bench.Run({"--json", "diagnose"});
  EXPECT_EQ(json.exitCode, GetParam().exitCode);
  const Json report = JsonLines(json.out).at(0);
  EXPECT_EQ(report["verdict"], GetParam().verdict);
  EXPECT_EQ(report["recorders"], GetParam().recorders);
  // Diagnose carries the hint key even when there is nothing to say, with null as its value. The
  // list command differs: it leaves the key out.
  if (GetParam().hintMentions == nullptr) {
    EXPECT_TRUE(report["hint"].is_null()) << report["hint"];
  } else {
    EXPECT_NE(report["hint"].get<std::string>().find(GetParam().hintMentions), std::string::npos) << report["hint"];
  }
  EXPECT_EQ(report["interfaces"].size(), GetParam().interfaces.size());
  const CommandRun text = bench.Run({"diagnose"});
  EXPECT_EQ(text.exitCode, GetParam().exitCode);
  EXPECT_NE(text.out.find(std::string("Verdict: ") + GetParam().verdict), std::string::npos) << text.out;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 0u);
  // A shared open leaves a program that is using the recorder undisturbed, so a diagnosis can be
  // run at any time. Both runs above are covered, the JSON one and the text one.
  for (const sim::OpenAttempt& open : bench.bus.OpenAttempts()) EXPECT_TRUE(open.shared) << "touches nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliDiagnose, ::testing::ValuesIn(kDiagnoses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliDiagnose, DescribesEachInterface) {
  // Each interface stops at a different stage. The foreign one is not opened, so its open is null;
  // A1 gives everything; B2 opens but has no report lengths; C3 cannot be opened and gives an
  // error in place of "ok". A1 and B2 make the count of 2.
  Bench bench({Other(), With(WithOutputReport(40, Recorder(u"A1")), [](SimInterface& d) { d.inputReportLength = 8; }),
               With(Recorder(u"B2"), [](SimInterface& d) { d.capabilitiesFail = true; }),
               With(Recorder(u"C3"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; })});
  // A copy, not a reference: the vector that JsonLines returns is gone at the end of this
  // statement.
  const Json report = JsonLines(bench.Run({"--json", "diagnose"}).out).at(0);
  const Json& interfaces = report["interfaces"];
  EXPECT_EQ(interfaces[0]["vendor_id"], "046d");
  EXPECT_EQ(interfaces[0]["product_id"], "c31c");
  EXPECT_EQ(interfaces[0]["recorder"], false);
  EXPECT_TRUE(interfaces[0]["open"].is_null());
  EXPECT_EQ(interfaces[1]["recorder"], true);
  EXPECT_EQ(interfaces[1]["open"], "ok");
  EXPECT_EQ(interfaces[1]["serial"], "A1");
  EXPECT_EQ(interfaces[1]["input_report_length"], 8);
  EXPECT_EQ(interfaces[1]["output_report_length"], 40);
  EXPECT_EQ(interfaces[1]["path"], bench.bus.PathOf(1));
  EXPECT_TRUE(interfaces[2]["output_report_length"].is_null());
  EXPECT_EQ(interfaces[3]["open"], Json::parse(R"({"code":32,"message":"held by another program"})"));
  EXPECT_TRUE(interfaces[3]["serial"].is_null());
  EXPECT_EQ(report["recorders"], 2);
}

TEST(CliDiagnose, MarksInterfacesBeyondTheFirst128) {
  // Indices start at 0, so 127 is the last within the first 128 and the recorder lands at 130. It
  // is marked as not examined, yet its serial number is shown and the exit code is still that of a
  // ready recorder. The text output numbers the interfaces in the same way.
  std::vector<SimInterface> interfaces(130, Other());
  interfaces.push_back(Recorder(u"LATE"));
  Bench bench(interfaces);
  const CommandRun run = bench.Run({"--json", "diagnose"});
  EXPECT_EQ(run.exitCode, kExitDone);
  const Json report = JsonLines(run.out).at(0);
  EXPECT_EQ(report["interfaces"][127]["examined"], true);
  EXPECT_EQ(report["interfaces"][128]["examined"], false);
  EXPECT_EQ(report["interfaces"][130]["examined"], false);
  EXPECT_EQ(report["interfaces"][130]["serial"], "LATE");
  EXPECT_NE(bench.Run({"diagnose"}).out.find("#130  11b7:2011"), std::string::npos);
}

TEST(CliHint, ListAndProgramSayWhyOnceWhenAccessIsDenied) {
  Bench bench({With(Recorder(u"A1"), [](SimInterface& d) { d.openError = 5; })});
  const CommandRun list = bench.Run({"list"});
  EXPECT_EQ(list.exitCode, kExitNothingFound);
  EXPECT_NE(list.err.find("denies this user access"), std::string::npos) << list.err;
  // Three seconds of waiting bring several searches that each meet the same denial.
  const CommandRun program = bench.Run({"program", "--wait", "3"});
  EXPECT_EQ(program.exitCode, kExitNothingFound);
  std::size_t said = 0;
  // Counts the occurrences, moving on by one character after each hit. Merely finding the word
  // would not notice a hint repeated with each search.
  for (std::size_t at = program.err.find("denies"); at != std::string::npos; at = program.err.find("denies", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << program.err;
  const Json json = JsonLines(bench.Run({"--json", "list"}).out).at(0);
  EXPECT_NE(json["hint"].get<std::string>().find("denies"), std::string::npos);
}

TEST(CliHint, AHeldRecorderGetsNoHintFromList) {
  // A recorder that is merely in use is explained by diagnose, which advises closing the other
  // program; the list leaves the hint key out altogether instead of setting it to null.
  Bench bench({With(Recorder(u"A1"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; })});
  const CommandRun list = bench.Run({"--json", "list"});
  EXPECT_FALSE(JsonLines(list.out).at(0).contains("hint"));
}

// --- recordings ------------------------------------------------------------------------------

class CliRecording : public CliLog {};

// What one command printed: the text and the exit code, to compare a run
// with its replay.
struct Outputs {
  int exitCode;
  std::string out;
  bool operator==(const Outputs&) const = default;
};

TEST_F(CliRecording, ReplayGivesTheResultsOfTheRecordedRun) {
  const std::string recording = (folder / "devices.json").string();
  // Collects the outcomes a recording has to preserve: failed opens, unreadable serial numbers,
  // missing capabilities, and writes that time out, get stuck or arrive late. The late one takes
  // its delay from the simulation's replay constant, so that the original and the replay run on
  // the same timing.
  std::vector<SimInterface> interfaces = {
      Other(),
      Recorder(u"A1"),
      Failing(Recorder(u"B\u00e9\x1b"), sim::WriteBehaviour::Timeout),
      With(Recorder(u"C3"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; }),
      With(Recorder(u""), [](SimInterface& d) { d.serialReadFails = true; }),
      With(WithOutputReport(40, Recorder(u"D4")), [](SimInterface& d) { d.capabilitiesFail = true; }),
      Failing(Recorder(u"E5"), sim::WriteBehaviour::Stuck),
      PluggedInto("1-4", Recorder(u"F6")),
      With(Recorder(u"G7"), [](SimInterface& d) {
        d.write = sim::WriteBehaviour::Late;  // taken whole after the writer gave up
        d.slowMs = sim::kReplayedLateWriteMs;
      })};
  for (const auto& command : std::vector<std::vector<std::string>>{{"--json", "list"},
                                                                   {"--json", "diagnose"},
                                                                   {"diagnose"},
                                                                   {"program", "--serial", "B\xc3\xa9\\x1b"},
                                                                   {"program", "--serial", "E5"},
                                                                   {"program", "--serial", "G7"},
                                                                   {"program", "--port", "1-4"}}) {
    // A fresh Bench for each command keeps earlier writes and elapsed time out of the comparison.
    // The recording goes to the same file each time and is replayed before the next command
    // replaces it.
    Bench original(interfaces);
    std::vector<std::string> recorded = {"--record", recording};
    recorded.insert(recorded.end(), command.begin(), command.end());
    const CommandRun first = original.Run(recorded);

    Bench elsewhere;  // no devices at all: only the recording
    // The @ makes --simulate read the devices from a file; without it the option's text is itself
    // the description of the set.
    std::vector<std::string> replayed = {"--simulate=@" + recording};
    replayed.insert(replayed.end(), command.begin(), command.end());
    const CommandRun again = elsewhere.Run(replayed);
    EXPECT_EQ((Outputs{again.exitCode, again.out}), (Outputs{first.exitCode, first.out})) << command.back();
    // Compared apart from the other outputs, so a difference in the messages shows by itself.
    // Causes of failed writes are printed here, so the replay has to reproduce the error and not
    // just the exit code.
    EXPECT_EQ(again.err, first.err) << command.back();
  }
}

// A bench run searches again after its attempts; each write stays with the
// interface it went to, wherever the last search lists it.
TEST_F(CliRecording, WritesStayWithTheirInterfaceAcrossSearches) {
  const std::string recording = (folder / "bench.json").string();
  // A1 is refused and B2 written during the first round. A1 is unplugged at 1.5 s, so the next
  // search lists B2 alone and B2 moves from index 1 to index 0. If writes were remembered by
  // index, A1's refusal would now be recorded as B2's.
  Bench bench({Failing(Recorder(u"A1"), sim::WriteBehaviour::Refuse), Recorder(u"B2")});
  bench.clock.At(1500ms, [&] { bench.bus.Unplug(0); });
  bench.clock.At(2500ms, [&] { bench.interrupted = true; });
  bench.Run({"--record", recording, "program", "--each"});
  const std::string document = Contents(recording);
  const Json recorded = Json::parse(document, nullptr, false);
  ASSERT_EQ(recorded["interfaces"].size(), 1u) << document;
  EXPECT_EQ(recorded["interfaces"][0]["index"], 0);
  EXPECT_EQ(recorded["interfaces"][0]["write"]["outcome"], "completed") << "B2's write, not A1's refusal";
}

TEST_F(CliRecording, KeepsNoPathOrSerialOfAnotherMakersDevice) {
  const std::string recording = (folder / "devices.json").string();
  SimInterface keyboard = Other();
  // The foreign device gets a serial number so that there is something to leave out; Other() sets
  // none.
  keyboard.serial = u"KEYBOARD-SERIAL";
  Bench bench({keyboard, Recorder(u"A1")});
  bench.Run({"--record", recording, "list"});
  const std::string document = Contents(recording);
  EXPECT_EQ(document.find("KEYBOARD"), std::string::npos);
  // In a device path the product id is followed by #, so this text stands for the path, while the
  // bare id checked next must remain in the recording.
  EXPECT_EQ(document.find("c31c#"), std::string::npos) << "no path of the keyboard";
  EXPECT_NE(document.find("c31c"), std::string::npos) << "its ids are kept";
}

TEST_F(CliRecording, ARecordingThatCannotBeCreatedStopsBeforeAnyDeviceIsTouched) {
  Bench bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"--record", (folder / "no" / "such" / "file").string(), "program"});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot create the recording"), std::string::npos) << run.err;
  EXPECT_TRUE(bench.bus.CallLog().empty());
}

TEST_F(CliRecording, AReplayThatDoesNotParseNamesTheFileAndThePlace) {
  const std::string recording = (folder / "broken.json").string();
  // Well-formed JSON with the expected format name, so the refusal has to come from the check of
  // the version, and the message has to say so along with the file.
  std::ofstream(recording) << "{\"format\": \"vexa-device-set\", \"version\": 7, \"interfaces\": []}";
  Bench bench;
  const CommandRun run = bench.Run({"--simulate=@" + recording, "list"});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.err.find(recording), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("version"), std::string::npos) << run.err;
}

// --- usage ------------------------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;  // the whole first line of the error
};

// A value that is a whole number but out of range is quoted bare, as 0 or 100000; one that does
// not count as a whole number is put in quotes, which includes '-1'. Items of a simulated set are
// counted from 1, so the bad field after the first semicolon is item 2. The serial number of 127
// characters is one over the limit. An empty --port is refused even when a good one precedes it.
const UsageCase kUsageErrors[] = {
    {"NoCommand", {"--simulate"}, "vexa-update: no command given (commands: list, watch, program, diagnose)"},
    {"UnknownCommand", {"erase"}, "vexa-update: unknown command 'erase' (commands: list, watch, program, diagnose)"},
    {"BadSet",
     {"--simulate=serial=A;vid=zz", "list"},
     "vexa-update: --simulate: simulated set, item 2, field 'vid=zz': needs four hexadecimal digits"},
    {"CountZero", {"watch", "--count", "0"}, "vexa-update: --count: expected a whole number from 1 to 1000000, got 0"},
    {"CountNotANumber",
     {"watch", "--count", "many"},
     "vexa-update: --count: expected a whole number from 1 to 1000000, got 'many'"},
    {"WaitNegative",
     {"program", "--wait", "-1"},
     "vexa-update: --wait: expected a whole number from 0 to 86400, got '-1'"},
    {"IntervalTooLong",
     {"program", "--interval", "100000"},
     "vexa-update: --interval: expected a whole number from 0 to 86400, got 100000"},
    {"SerialTooLong",
     {"program", "--serial", std::string(127, 'S')},
     "vexa-update: --serial: a serial number has at most 126 characters"},
    {"EachWithSerial",
     {"program", "--each", "--serial", "A"},
     "vexa-update: --each programs every recorder; it cannot be combined with --serial"},
    {"EachWithWait",
     {"program", "--each", "--wait", "5"},
     "vexa-update: --each runs until --count attempts or Ctrl-C; it takes no --wait"},
    // A script's unset variable is no port: never the recorder without one.
    {"PortEmpty", {"program", "--port", ""}, "vexa-update: --port: a port cannot be empty"},
    {"PortEmptyForABench",
     {"program", "--each", "--port", "1-1", "--port", ""},
     "vexa-update: --port: a port cannot be empty"},
    {"PortNoPortCanBe",
     {"program", "--port", "1-1 2"},
     "vexa-update: --port: no port is named so (at most 256 printable characters without spaces)"},
    {"TwoPortsWithoutEach",
     {"program", "--port", "1-1", "--port", "1-2"},
     "vexa-update: program takes one --port; several are for --each"},
    {"EveryAttachmentWithoutEach",
     {"program", "--every-attachment"},
     "vexa-update: --every-attachment is for --each; program alone makes one attempt"},
    {"IgnoreLogWithoutLog",
     {"program", "--each", "--ignore-log"},
     "vexa-update: --ignore-log is for --each with --log, which reads the log before it programs"},
    {"CountWithoutEach",
     {"program", "--count", "2"},
     "vexa-update: --count counts the attempts of --each; program alone makes one"},
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsWith64InWordsThatNameTheOption) {
  // A recorder is present so that a command which went on in spite of the error would leave traces
  // in the call log. The arguments have to be judged in full before the first search.
  Bench bench({Recorder(u"A1")});
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitUsage);
  // Only the start is compared, because a pointer to --help follows. If stderr is shorter than the
  // message, substr returns what there is and the comparison fails without throwing.
  EXPECT_EQ(run.err.substr(0, GetParam().message.size()), GetParam().message) << run.err;
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(bench.bus.CallLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliUsage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsage, HelpNamesTheCommandsAndOptions) {
  Bench bench;
  const CommandRun run = bench.Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* word : {"list", "watch", "program", "--simulate", "--json", "--version"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
  // After a command, --help describes that command: the options checked here belong to program and
  // are looked for in its own text, not in the general one.
  const CommandRun program = bench.Run({"program", "--help"});
  for (const char* word : {"--serial", "--wait", "--interval", "--each", "--count", "--log"}) {
    EXPECT_NE(program.out.find(word), std::string::npos) << word;
  }
}

TEST(CliUsage, VersionIsTheProgramsVersion) {
  Bench bench;
  const CommandRun run = bench.Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The same name and version appear in the tool field of a log line, so a new version changes the
  // expectations in both places.
  EXPECT_EQ(run.out, "vexa-update 1.7.0.23\n");
}

}  // namespace
}  // namespace vexa::cli
