// list: what the recorders present are called, and which one a serial number and a port choose.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <set>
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

TEST(CliList, ListsEveryRecorderInTextAndJson) {
  CliHarness bench({Recorder(u"A1"), Recorder(u""), Recorder(u"B2")});
  const CommandRun text = bench.Run({"list"});
  EXPECT_EQ(text.exitCode, kExitDone);
  EXPECT_EQ(text.out, "3 VEXA recorders found:\n  A1\n  (no serial number)\n  B2\n");
  const CommandRun json = bench.Run({"--json", "list"});
  EXPECT_EQ(JsonLines(json.out), std::vector<Json>{Json::parse(R"({"count":3,"serials":["A1","","B2"],
      "recorders":[{"serial":"A1","port":null},{"serial":"","port":null},{"serial":"B2","port":null}]})")});
  EXPECT_EQ(bench.bus.Resources(), sim::SimResources{});
}

// One serial number on several recorders (a factory default on new units):
// each is listed with the port it is plugged into.
TEST(CliList, RecordersOfOneSerialNumberAreListedWithTheirPorts) {
  CliHarness bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001")), Recorder(u"B2")});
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
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::optional<std::size_t> written;  // the interface written to
  const char* errContains;             // nullptr: nothing on stderr
};

void PrintTo(const PortChoiceCase& c, std::ostream* os) { *os << c.name; }

class CliPortChoice : public ::testing::TestWithParam<PortChoiceCase> {};

TEST_P(CliPortChoice, ProgramsOnlyTheOneAskedForOrRefuses) {
  CliHarness bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001")),
               PluggedInto("2-4", Recorder(u"B2"))});
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--wait", "0"});
  const CommandRun run = bench.Run(arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  const auto writes = bench.bus.ReceivedWrites();
  if (GetParam().written) {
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
  CliHarness bench({Recorder(u"VX0001"), Recorder(u"VX0001")});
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
  CliHarness bench({PluggedInto("1-1.2", Recorder(u"VX0001")), PluggedInto("1-1.3", Recorder(u"VX0001"))});
  bench.clock.At(3500ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"--json", "program", "--each", "--every-attachment"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const auto writes = bench.bus.ReceivedWrites();
  ASSERT_EQ(writes.size(), 2u) << "each once, over several searches";
  EXPECT_NE(writes[0].interfaceIndex, writes[1].interfaceIndex);
  const std::vector<Json> lines = JsonLines(run.out);
  // Attempted at once: their objects come as the attempts end.
  EXPECT_EQ((std::set<std::string>{lines.at(0)["port"], lines.at(1)["port"]}),
            (std::set<std::string>{"1-1.2", "1-1.3"}));
}

TEST(CliList, NothingFoundExitsWithTwo) {
  CliHarness bench;
  const CommandRun run = bench.Run({"list"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(run.out, "No VEXA recorder found.\n");
}

TEST(CliList, SimulatedSetIsUsedWhenAsked) {
  CliHarness bench({Recorder(u"REAL")});
  const CommandRun run = bench.Run({"--simulate=serial=S1;serial=S2", "--json", "list"});
  EXPECT_EQ(JsonLines(run.out)[0]["serials"], Json::parse(R"(["S1","S2"])"));
  EXPECT_EQ(bench.CallLog().size(), 0u) << "the real devices are not touched";
}

}  // namespace
}  // namespace vexa::cli
