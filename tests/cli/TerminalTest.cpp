// What reaches the terminal and the JSON output: a broken output, and text a
// device reports, never raw.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

TEST(CliOutput, AnUnwritableOutputIsAnError) {
  CliHarness bench({Recorder(u"A1")});
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  const CommandRun run = bench.Run({"--json", "list"}, &broken);
  EXPECT_EQ(run.exitCode, kExitOutputFailed);
  EXPECT_NE(run.err.find("output could not be written"), std::string::npos) << run.err;
}

struct HostileCase {
  const char* name;
  std::u16string serial;
  std::string exact;  // what JSON carries
};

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
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

class CliDeviceText : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CliDeviceText, NeverReachesTheTerminalRawAndStaysExactInJson) {
  CliHarness bench({Recorder(GetParam().serial)});
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"list"}, {"program"}, {"watch", "--count", "1"}}) {
    const CommandRun run = bench.Run(arguments);
    EXPECT_FALSE(HasControlBytes(run.out)) << arguments[0] << ": " << run.out;
    EXPECT_FALSE(HasControlBytes(run.err)) << arguments[0] << ": " << run.err;
  }
  const CommandRun list = bench.Run({"--json", "list"});
  EXPECT_EQ(JsonLines(list.out).at(0)["serials"][0], GetParam().exact);
  const CommandRun program = bench.Run({"--json", "program"});
  EXPECT_EQ(program.exitCode, kExitDone);
  EXPECT_EQ(JsonLines(program.out).at(0)["serial"], GetParam().exact);
  EXPECT_FALSE(HasControlBytes(program.err)) << program.err;
}

// JSON carries every control as an escape, DEL and C1 included: a log
// viewer or a terminal showing the output acts on none of them.
TEST_P(CliDeviceText, JsonOutputsAndTheLogCarryNoRawControl) {
  CliHarness bench({Recorder(GetParam().serial)});
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--json", "list"}, {"--json", "program"}, {"--json", "diagnose"}, {"--json", "watch", "--count", "1"}}) {
    const CommandRun run = bench.Run(arguments);
    EXPECT_FALSE(HasControlBytes(run.out)) << arguments[1] << ": " << run.out;
  }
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
  CliHarness bench({Recorder(u"VX\x1b"), Recorder(u"VX\\x1b")});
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
  EXPECT_EQ(run.out.find("is not among"), std::string::npos) << run.out;
}

TEST(CliDeviceText, TheShownFormIsEscapedByCharacter) {
  CliHarness bench({Recorder(u"A\x1b[2J\u00e9\\")});
  EXPECT_EQ(bench.Run({"list"}).out, "1 VEXA recorder found:\n  A\\x1b[2J\xc3\xa9\\\\\n");
}

}  // namespace
}  // namespace vexa::cli
