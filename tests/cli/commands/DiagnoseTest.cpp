// diagnose: every interface as the inventory saw it, a verdict and the fix.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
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
using testing_sim::Keyboard;
using testing_sim::PluggedInto;
using testing_sim::Recorder;
using testing_sim::With;
using testing_sim::WithOutputReport;
using testing_sim::Writing;

// A path is shown as the system gives it, so it can be copied: no backslash doubled.
TEST(CliDiagnose, ShowsPathsAsTheSystemGivesThem) {
  CliHarness bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"diagnose"});
  const std::string path = bench.bus.PathOf(0);
  // rfind from position 0 only tests the start, which here must be two backslashes, a question
  // mark and one more. The assertion stops the test unless the path holds backslashes, since the
  // next check would prove nothing about doubling without them.
  ASSERT_EQ(path.rfind("\\\\?\\hid#", 0), 0u) << path;
  EXPECT_NE(run.out.find("  " + path + "\n"), std::string::npos) << run.out;
}

// One set of interfaces and what diagnose must answer for it, in JSON and in text alike. The
// recorders field counts only usable ones: the Held case has one recorder on the bus and expects
// 0.
struct DiagnoseCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  int exitCode;
  const char* verdict;
  std::size_t recorders;
  const char* hintMentions;  // null: no hint
};

// A recorder that is present but cannot be used gives "unusable" and kExitFailed, while no
// recorder at all gives "absent" and kExitNothingFound. One usable recorder is enough for "ready":
// with A1 held and B2 free, the count is 1 and no hint is given.
const DiagnoseCase kDiagnoses[] = {
    {"Present", {Keyboard(), Recorder(u"A1")}, kExitDone, "ready", 1, nullptr},
    {"Absent", {Keyboard(), Keyboard()}, kExitNothingFound, "absent", 0, "connect it"},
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

// The parameterized tests run under the suite name Cases/CliDiagnose, so the plain tests that also
// say CliDiagnose form a separate suite and do not use this fixture.
class CliDiagnose : public ::testing::TestWithParam<DiagnoseCase> {};

TEST_P(CliDiagnose, GivesTheVerdictAndTheFix) {
  CliHarness bench(GetParam().interfaces);
  const CommandRun json = bench.Run({"--json", "diagnose"});
  EXPECT_EQ(json.exitCode, GetParam().exitCode);
  const Json report = JsonLines(json.out).at(0);
  EXPECT_EQ(report["verdict"], GetParam().verdict);
  EXPECT_EQ(report["recorders"], GetParam().recorders);
  // The key must be there even without a hint, holding null; list leaves the key out instead.
  if (GetParam().hintMentions == nullptr) {
    EXPECT_TRUE(report["hint"].is_null()) << report["hint"];
  } else {
    EXPECT_NE(report["hint"].get<std::string>().find(GetParam().hintMentions), std::string::npos) << report["hint"];
  }
  // Interfaces that are not recorders are reported too: two keyboards give two entries beside a
  // count of 0.
  EXPECT_EQ(report["interfaces"].size(), GetParam().interfaces.size());
  const CommandRun text = bench.Run({"diagnose"});
  EXPECT_EQ(text.exitCode, GetParam().exitCode);
  EXPECT_NE(text.out.find(std::string("Verdict: ") + GetParam().verdict), std::string::npos) << text.out;
  // Checked after both runs, so it covers the JSON and the text form together.
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 0u);
  for (const sim::OpenAttempt& open : bench.bus.OpenAttempts()) EXPECT_TRUE(open.shared) << "touches nothing";
}

// GoogleTest builds test names from these, so each case name must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CliDiagnose, ::testing::ValuesIn(kDiagnoses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliDiagnose, DescribesEachInterface) {
  CliHarness bench({Keyboard(),
                    With(WithOutputReport(40, Recorder(u"A1")), [](SimInterface& d) { d.inputReportLength = 8; }),
                    With(Recorder(u"B2"), [](SimInterface& d) { d.capabilitiesFail = true; }),
                    With(Recorder(u"C3"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; })});
  // This must be a copy: the vector JsonLines returns is gone at the end of the statement. The
  // reference below is fine because it points into the copy.
  const Json report = JsonLines(bench.Run({"--json", "diagnose"}).out).at(0);
  const Json& interfaces = report["interfaces"];
  EXPECT_EQ(interfaces[0]["vendor_id"], "046d");
  EXPECT_EQ(interfaces[0]["product_id"], "c31c");
  EXPECT_EQ(interfaces[0]["recorder"], false);
  // The open field takes three forms in this test: null for the keyboard, "ok" for a recorder that
  // opened, and an object for one that did not.
  EXPECT_TRUE(interfaces[0]["open"].is_null());
  EXPECT_EQ(interfaces[1]["recorder"], true);
  EXPECT_EQ(interfaces[1]["open"], "ok");
  EXPECT_EQ(interfaces[1]["serial"], "A1");
  EXPECT_EQ(interfaces[1]["input_report_length"], 8);
  EXPECT_EQ(interfaces[1]["output_report_length"], 40);
  EXPECT_EQ(interfaces[1]["path"], bench.bus.PathOf(1));
  // Unreadable capabilities give null, not a length of 0, and the recorder still counts as usable.
  EXPECT_TRUE(interfaces[2]["output_report_length"].is_null());
  EXPECT_EQ(interfaces[3]["open"],
            Json::parse(R"({"code":32,"name":null,"text":null,"message":"held by another program"})"));
  EXPECT_TRUE(interfaces[3]["serial"].is_null());
  // A1 and B2 count; C3 is held, so it does not.
  EXPECT_EQ(report["recorders"], 2);
}

TEST(CliDiagnose, MarksInterfacesBeyondTheFirst128) {
  // The keyboards take indices 0 to 129, which puts the recorder at 130, past the limit.
  std::vector<SimInterface> interfaces(130, Keyboard());
  interfaces.push_back(Recorder(u"LATE"));
  CliHarness bench(interfaces);
  const CommandRun run = bench.Run({"--json", "diagnose"});
  EXPECT_EQ(run.exitCode, kExitDone);
  const Json report = JsonLines(run.out).at(0);
  // Both sides of the limit: 127 is the last index examined, 128 the first that is not. The
  // recorder at 130 is marked unexamined too, yet its serial number is reported and the exit code
  // is kExitDone.
  EXPECT_EQ(report["interfaces"][127]["examined"], true);
  EXPECT_EQ(report["interfaces"][128]["examined"], false);
  EXPECT_EQ(report["interfaces"][130]["examined"], false);
  EXPECT_EQ(report["interfaces"][130]["serial"], "LATE");
  EXPECT_NE(bench.Run({"diagnose"}).out.find("#130  11b7:2011"), std::string::npos);
}

TEST(CliHint, ListAndProgramSayWhyOnceWhenAccessIsDenied) {
  CliHarness bench({With(Recorder(u"A1"), [](SimInterface& d) { d.openError = 5; })});
  const CommandRun list = bench.Run({"list"});
  // For this same device diagnose exits with kExitFailed; list and program report that nothing was
  // found.
  EXPECT_EQ(list.exitCode, kExitNothingFound);
  EXPECT_NE(list.err.find("denies this user access"), std::string::npos) << list.err;
  const CommandRun program = bench.Run({"program", "--wait", "3"});
  EXPECT_EQ(program.exitCode, kExitNothingFound);
  std::size_t said = 0;
  // Counts occurrences by searching again one character past each match, so both a missing hint
  // and a repeated one fail the test.
  for (std::size_t at = program.err.find("denies"); at != std::string::npos; at = program.err.find("denies", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << program.err;
  const Json json = JsonLines(bench.Run({"--json", "list"}).out).at(0);
  EXPECT_NE(json["hint"].get<std::string>().find("denies"), std::string::npos);
}

TEST(CliHint, AHeldRecorderGetsNoHintFromList) {
  CliHarness bench({With(Recorder(u"A1"), [](SimInterface& d) { d.heldBy = sim::Hold::Exclusive; })});
  const CommandRun list = bench.Run({"--json", "list"});
  // diagnose does give a hint for a held recorder, to close the other program.
  EXPECT_FALSE(JsonLines(list.out).at(0).contains("hint"));
}

}  // namespace
}  // namespace vexa::cli
