#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  sim::SimResources leftOpen{-1, -1, -1, -1, -1, -1};
};

// Runs one command line in this process, on a fast tick; `interruptAfter`
// raises the interrupt from another thread, as Ctrl-C would.
CommandRun RunCommand(std::vector<std::string> arguments, std::chrono::milliseconds interruptAfter = 0ms) {
  arguments.insert(arguments.begin(), "vexa-update");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  std::ostringstream out, err;
  std::atomic<bool> interrupted{false};
  CommandRun run;
  CliEnvironment environment{out, err, interrupted, [] { return std::unique_ptr<HidPlatform>(); }};
  environment.tick = 20ms;
  environment.simulatedLeftOpen = &run.leftOpen;

  std::thread interrupter;
  if (interruptAfter > 0ms) {
    interrupter = std::thread([&] {
      std::this_thread::sleep_for(interruptAfter);
      interrupted = true;
    });
  }
  run.exitCode = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
  if (interrupter.joinable()) interrupter.join();
  run.out = out.str();
  run.err = err.str();
  return run;
}

Json ParseJson(const std::string& text) { return Json::parse(text, nullptr, false); }

const sim::SimResources kNothingHeld{};

constexpr char kSuccessOutput[] =
    "Searching for VEXA ... found SIM0001.\n"
    "\nConnecting to VEXA ... passed.\nProgramming TORVA Version...passed.\n"
    "The update operation was successful!\nPlease power cycle the device.\n";

// --- list -----------------------------------------------------------------------

TEST(CliList, DefaultSimulatedRecorder) {
  const CommandRun run = RunCommand({"--simulate", "list"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out, "1 VEXA recorder found:\n  SIM0001\n");
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

TEST(CliList, NoRecorderExitsWithNothingFound) {
  const CommandRun run = RunCommand({"--simulate=vid=046d,pid=c31c", "list"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(run.out, "No VEXA recorder found.\n");
}

struct ListJsonCase {
  const char* name;
  const char* set;
  int exitCode;
  const char* json;
};

void PrintTo(const ListJsonCase& c, std::ostream* os) { *os << c.name; }

const ListJsonCase kListJson[] = {
    {"One", "serial=A1", kExitDone, R"({"count":1,"serials":["A1"]})"},
    {"None", "vid=046d", kExitNothingFound, R"({"count":0,"serials":[]})"},
    {"TwoInMemberIndexOrder", "serial=B2;vid=046d;serial=A1", kExitDone, R"({"count":2,"serials":["B2","A1"]})"},
    {"SevenListsTheFirstSix", "serial=1A;serial=2B;serial=3C;serial=4D;serial=5E;serial=6F;serial=7G", kExitDone,
     R"({"count":6,"serials":["1A","2B","3C","4D","5E","6F"]})"},
    {"EightWithoutSerialWriteSixEntries", ";;;;;;;", kExitDone,
     R"({"count":8,"serials":["","","","","",""]})"},
    // Two serial texts and a serial-less recorder's text are stored; the
    // serial-less interfaces then count the recorders.
    {"EntriesWrittenNotEntriesCounted", "serial=A1;serial=B2;mi=0;mi=1", kExitDone,
     R"({"count":1,"serials":["A1","B2",""]})"},
};

class CliListJson : public ::testing::TestWithParam<ListJsonCase> {};

TEST_P(CliListJson, PrintsCountAndWrittenSerials) {
  const CommandRun run = RunCommand({"--simulate=" + std::string(GetParam().set), "--json", "list"});
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(ParseJson(run.out), ParseJson(GetParam().json)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliListJson, ::testing::ValuesIn(kListJson),
                         [](const auto& info) { return std::string(info.param.name); });

// --- watch ----------------------------------------------------------------------

TEST(CliWatch, PrintsEachSearchLineUntilTheCount) {
  const CommandRun run = RunCommand({"--simulate", "watch", "--count", "3"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found SIM0001.\n"
            "Searching for VEXA ... found SIM0001.\n"
            "Searching for VEXA ... found SIM0001.\n");
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

TEST(CliWatch, JsonListsEverySearch) {
  const CommandRun run = RunCommand({"--simulate=vid=046d", "--json", "watch", "--count", "2"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(ParseJson(run.out), ParseJson(R"({"searches":[{"count":0,"serial":""},{"count":0,"serial":""}]})"))
      << run.out;
  EXPECT_EQ(run.err, "Searching for VEXA ... not found.\nSearching for VEXA ... not found.\n")
      << "the log goes to the error stream when the output is JSON";
}

TEST(CliWatch, InterruptEndsItCleanly) {
  const CommandRun run = RunCommand({"--simulate", "watch"}, 300ms);
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_NE(run.out.find("Searching for VEXA ... found SIM0001.\n"), std::string::npos);
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

// --- program --------------------------------------------------------------------

TEST(CliProgram, ProgramsTheDefaultRecorder) {
  const CommandRun run = RunCommand({"--simulate", "program"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  EXPECT_EQ(run.out, kSuccessOutput);
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

struct ProgramJsonCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  const char* result;
  const char* serial;
  std::size_t reports;
};

void PrintTo(const ProgramJsonCase& c, std::ostream* os) { *os << c.name; }

const ProgramJsonCase kProgramJson[] = {
    {"Programmed", {"--simulate=serial=VX7"}, kExitDone, "programmed", "VX7", 1},
    {"ConnectFailed", {"--simulate=serial=VX7,unplug=1"}, kExitFailed, "connect-failed", "VX7", 0},
    {"WriteFailed", {"--simulate=serial=VX7,write=fail"}, kExitFailed, "write-failed", "VX7", 1},
    {"WriteRefused", {"--simulate=serial=VX7,write=refuse"}, kExitFailed, "write-failed", "VX7", 1},
    {"NotFound", {"--simulate=vid=046d", "--wait", "0"}, kExitNothingFound, "not-found", "", 0},
    {"SerialChosen", {"--simulate=serial=A1;serial=B2", "--serial", "B2"}, kExitDone, "programmed", "B2", 1},
    {"SerialAbsent", {"--simulate=serial=A1", "--serial", "Z9", "--wait", "0"}, kExitNothingFound, "not-found",
     "Z9", 0},
};

class CliProgramJson : public ::testing::TestWithParam<ProgramJsonCase> {};

TEST_P(CliProgramJson, ReportsResultSerialAndEveryReportWritten) {
  const ProgramJsonCase& c = GetParam();
  std::vector<std::string> arguments = {c.arguments[0], "--json", "program"};
  arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
  const CommandRun run = RunCommand(arguments);

  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  const Json json = ParseJson(run.out);
  ASSERT_TRUE(json.is_object()) << run.out;
  EXPECT_EQ(json["result"], c.result);
  EXPECT_EQ(json["serial"], c.serial);
  ASSERT_EQ(json["reports"].size(), c.reports);
  if (c.reports != 0) {
    const std::string report = json["reports"][0];
    EXPECT_EQ(report.size(), 128u) << "64 bytes, as the device declares";
    EXPECT_EQ(report.substr(0, 4 + 48),
              "3f18" "0b001100890a010007000000170054" "4f5256413032300000")
        << "the frame of the package-number record";
    EXPECT_EQ(report.substr(52), std::string(76, '0')) << "zeros after the chunk";
  }
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliProgramJson, ::testing::ValuesIn(kProgramJson),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliProgram, ProgramsTheChosenSerialOnItsOwnInterface) {
  const CommandRun run = RunCommand({"--simulate=serial=A1;serial=B2", "program", "--serial", "B2"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_NE(run.out.find("Please power cycle the device.\n"), std::string::npos) << run.out;
}

TEST(CliProgram, SearchThatMissesTheChosenSerialSaysSo) {
  const CommandRun run = RunCommand({"--simulate=serial=A1", "program", "--serial", "Z9", "--wait", "0"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found A1.\nZ9 is not among the recorders found.\n"
            "\nNo VEXA recorder with serial number Z9 found within 0 seconds.\n");
}

TEST(CliProgram, InterruptDuringTheUpdateLetsItFinishAndReportsIt) {
  const CommandRun run = RunCommand({"--simulate=serial=A1,write=slow:400", "--json", "program"}, 120ms);
  EXPECT_EQ(run.exitCode, kExitDone) << "the record was written before the command ended";
  EXPECT_EQ(ParseJson(run.out)["result"], "programmed") << run.out;
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

TEST(CliProgram, InterruptWhileSearchingEndsAsInterrupted) {
  const CommandRun run = RunCommand({"--simulate=vid=046d", "program"}, 120ms);
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_NE(run.err.find("interrupted"), std::string::npos);
  EXPECT_EQ(run.leftOpen, kNothingHeld);
}

TEST(CliProgram, WaitOfZeroStillSearchesOnce) {
  const CommandRun run = RunCommand({"--simulate", "program", "--wait", "0"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.out;
}

TEST(CliProgram, NotFoundWithinTheWaitSaysSo) {
  const CommandRun run = RunCommand({"--simulate=vid=046d", "program", "--wait", "0"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_NE(run.out.find("No VEXA recorder found within 0 seconds.\n"), std::string::npos) << run.out;
}

// --- usage -------------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* mentions;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

const UsageCase kUsageErrors[] = {
    {"NoCommand", {"--simulate"}, "subcommand"},
    {"UnknownCommand", {"--simulate", "erase"}, "erase"},
    {"UnknownOption", {"--simulate", "list", "--colour"}, "--colour"},
    {"BadSet", {"--simulate=serial=A;vid=zz", "list"}, "item 2, field 'vid=zz'"},
    {"CountZero", {"--simulate", "watch", "--count", "0"}, "--count"},
    {"CountNotANumber", {"--simulate", "watch", "--count", "many"}, "--count"},
    {"WaitNegative", {"--simulate", "program", "--wait", "-1"}, "--wait"},
    {"SerialTooLong", {"--simulate", "program", "--serial", std::string(40, 'S')}, "39"},
    {"TwoCommands", {"--simulate", "list", "watch"}, "watch"},
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsWith64NamingWhatWasWrong) {
  const CommandRun run = RunCommand(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.err.find(GetParam().mentions), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliUsage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsage, HelpNamesTheCommandsAndOptions) {
  const CommandRun run = RunCommand({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* word : {"list", "watch", "program", "--simulate", "--json", "--version"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

TEST(CliUsage, VersionIsTheProgramsVersion) {
  const CommandRun run = RunCommand({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "vexa-update 1.7.0.23\n");
}

TEST(CliUsage, RealDevicesThatCannotBeHadAreReported) {
  const CommandRun run = RunCommand({"list"});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.err.find("no HID services"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vexa::cli
