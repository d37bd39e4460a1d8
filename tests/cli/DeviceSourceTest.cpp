// --record and --replay: a recorded run replays with the same results.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"
#include "tests/cli/CliHarness.h"
#include "tests/cli/LogFileTest.h"
#include "tests/support/SimRecorders.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using sim::SimCall;
using sim::SimHidBus;
using sim::SimInterface;
using testing_sim::Keyboard;
using testing_sim::PluggedInto;
using testing_sim::Recorder;
using testing_sim::With;
using testing_sim::WithOutputReport;
using testing_sim::Writing;

// The name groups the tests about what a recording holds and how a bad one is refused. The folder
// from the base class takes its name from the running test, so these tests can run side by side
// without sharing a file.
class CliRecording : public LogFileTest {};

// What one command printed: the text and the exit code, to compare a run
// with its replay.
struct Outputs {
  // Standard error is left out here; the replay test compares it in a check of its own.
  int exitCode;
  std::string out;
  bool operator==(const Outputs&) const = default;
};

// One command line to record and then replay. The name also ends up in the test's name and so in
// its folder, which keeps the recordings of parallel cases apart.
struct ReplayCase {
  const char* name;
  std::vector<std::string> command;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

// No result is written down here: a case only says that both runs agree, failures included. In
// ProgramTimingOut the argument is B, é in UTF-8 and then the four characters \x1b, while the
// device's serial holds the escape character itself, so the recorder is named in escaped form.
const ReplayCase kReplays[] = {
    {"ListJson", {"--json", "list"}},
    {"DiagnoseJson", {"--json", "diagnose"}},
    {"Diagnose", {"diagnose"}},
    {"ProgramTimingOut", {"program", "--serial", "B\xc3\xa9\\x1b"}},
    {"ProgramNeverGivenBack", {"program", "--serial", "E5"}},
    {"ProgramTakenLate", {"program", "--serial", "G7"}},
    {"ProgramByPort", {"program", "--port", "1-4"}},
};

// Each command a case of its own: the programming runs wait out the
// recorders' timeouts, and apart they run side by side.
class CliReplay : public LogFileTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(CliReplay, GivesTheResultsOfTheRecordedRun) {
  const std::vector<std::string>& command = GetParam().command;
  const std::string recording = (folder / "devices.json").string();
  // One set serves the whole table, so a recording has to carry failing reads, held devices and
  // odd writes even when the command is a plain list.
  const std::vector<SimInterface> interfaces = {
      Keyboard(),
      Recorder(u"A1"),
      Writing(sim::WriteBehaviour::Timeout, Recorder(u"B\u00e9\x1b")),
      With(Recorder(u"C3"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; }),
      With(Recorder(u""), [](SimInterface& d) { d.serialReadFails = true; }),
      With(WithOutputReport(40, Recorder(u"D4")), [](SimInterface& d) { d.capabilitiesFail = true; }),
      Writing(sim::WriteBehaviour::Stuck, Recorder(u"E5")),
      PluggedInto("1-4", Recorder(u"F6")),
      With(Recorder(u"G7"), [](SimInterface& d) {
        d.write = sim::WriteBehaviour::Late;  // taken whole after the writer gave up
        d.slowMs = sim::kReplayedLateWriteMs;
      })};
  CliHarness original(interfaces);
  // The device source goes in front and the command's own words follow unchanged, so the two runs
  // differ in nothing but where their devices come from.
  std::vector<std::string> recorded = {"--record", recording};
  recorded.insert(recorded.end(), command.begin(), command.end());
  const CommandRun first = original.Run(recorded);

  CliHarness elsewhere;  // no devices at all: only the recording
  std::vector<std::string> replayed = {"--simulate=@" + recording};
  replayed.insert(replayed.end(), command.begin(), command.end());
  const CommandRun again = elsewhere.Run(replayed);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Outputs{again.exitCode, again.out}), (Outputs{first.exitCode, first.out}));
  EXPECT_EQ(again.err, first.err);
}

INSTANTIATE_TEST_SUITE_P(Commands, CliReplay, ::testing::ValuesIn(kReplays),
                         [](const auto& info) { return std::string(info.param.name); });

// A bench run searches again after its attempts; each write stays with the
// interface it went to, wherever the last search lists it.
TEST_F(CliRecording, WritesStayWithTheirInterfaceAcrossSearches) {
  const std::string recording = (folder / "bench.json").string();
  CliHarness bench({Writing(sim::WriteBehaviour::Refuse, Recorder(u"A1")), Recorder(u"B2")});
  // A1 is interface 0 and B2 interface 1 until this moment; a search after it lists B2 alone, at
  // 0. A recording that matched writes by position would then give B2 the refusal of A1.
  bench.clock.At(1500ms, [&] { bench.bus.Unplug(0); });
  // Without --count the bench would go on, so the interrupt ends it, a second after the unplugging
  // to leave time for another search.
  bench.clock.At(2500ms, [&] { bench.interrupted = true; });
  bench.Run({"--record", recording, "program", "--each"});
  const std::string document = Contents(recording);
  const Json recorded = Json::parse(document, nullptr, false);
  // An ASSERT, because the checks below index entry 0.
  ASSERT_EQ(recorded["interfaces"].size(), 1u) << document;
  EXPECT_EQ(recorded["interfaces"][0]["index"], 0);
  EXPECT_EQ(recorded["interfaces"][0]["write"]["outcome"], "completed") << "B2's write, not A1's refusal";
}

TEST_F(CliRecording, KeepsNoPathOrSerialOfAnotherMakersDevice) {
  const std::string recording = (folder / "devices.json").string();
  SimInterface keyboard = Keyboard();
  keyboard.serial = u"KEYBOARD-SERIAL";
  CliHarness bench({keyboard, Recorder(u"A1")});
  bench.Run({"--record", recording, "list"});
  const std::string document = Contents(recording);
  EXPECT_EQ(document.find("KEYBOARD"), std::string::npos);
  EXPECT_EQ(document.find("c31c#"), std::string::npos) << "no path of the keyboard";
  // This also keeps the two checks above from passing on an empty recording.
  EXPECT_NE(document.find("c31c"), std::string::npos) << "its ids are kept";
}

TEST_F(CliRecording, ARecordingThatCannotBeCreatedStopsBeforeAnyDeviceIsTouched) {
  CliHarness bench({Recorder(u"A1")});
  // SetUp creates the test's folder but not the two below it, so opening the file fails.
  const CommandRun run = bench.Run({"--record", (folder / "no" / "such" / "file").string(), "program"});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot create the recording"), std::string::npos) << run.err;
  EXPECT_TRUE(bench.CallLog().empty());
}

TEST_F(CliRecording, AReplayThatDoesNotParseNamesTheFileAndThePlace) {
  const std::string recording = (folder / "broken.json").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command reads it. It is well-formed JSON; the version is what the error must name.
  std::ofstream(recording) << "{\"format\": \"vexa-device-set\", \"version\": 7, \"interfaces\": []}";
  CliHarness bench;
  const CommandRun run = bench.Run({"--simulate=@" + recording, "list"});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.err.find(recording), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("version"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vexa::cli
