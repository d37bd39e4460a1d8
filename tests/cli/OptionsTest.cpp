// The options: usage errors in words that name the option, --help and --version.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "tests/cli/CliHarness.h"
#include "tests/support/SimRecorders.h"
#include "programming/PackageIdentity.h"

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

struct UsageCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  // What follows the program's name, one element for one argument. An empty string is thus an
  // argument that is present but empty, as a shell passes "$PORT" when the variable is unset.
  std::vector<std::string> arguments;
  // Compared as the beginning of standard error, so a case may stop early: ReportUntilHostile ends
  // before the part that would quote its argument.
  std::string message;  // the whole first line of the error
};

// Several cases sit right at a limit: 127 characters for a serial of at most 126, 65 for a station
// of at most 64. In ReportUntilBeforeSince, 07:00 at +01:00 is 06:00 UTC, the same instant as
// --until, so an empty span is refused as well. "Jos\xe9" ends in a byte that opens a three-byte
// UTF-8 sequence and has nothing after it. Numbers out of range appear bare in the message, while
// text that was not taken as a number stands in quotes. Control and invisible characters must come
// back escaped, so that the message cannot act on the terminal.
const UsageCase kUsageErrors[] = {
    {"NoCommand", {"--simulate"}, "vexa-update: no command given (commands: list, watch, program, diagnose, report)"},
    {"UnknownCommand",
     {"erase"},
     "vexa-update: unknown command 'erase' (commands: list, watch, program, diagnose, report)"},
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
    // Where a record was made: names that show as themselves, bounded, and only for a log.
    {"StationEmpty", {"program", "--log", "l", "--station", ""}, "vexa-update: --station: cannot be empty"},
    {"StationTooLong",
     {"program", "--log", "l", "--station", std::string(65, 's')},
     "vexa-update: --station: has at most 64 characters"},
    {"OperatorWithControl",
     {"program", "--log", "l", "--operator", "Ana\x1b[2J"},
     "vexa-update: --operator: holds a control character (Ana\\x1b[2J)"},
    {"OrderWithC1Control",
     {"program", "--log", "l", "--order", "WO\u009b1"},
     "vexa-update: --order: holds a control character (WO\\x9b1)"},
    {"StationZeroWidth",
     {"program", "--log", "l", "--station", "st1\u200b"},
     "vexa-update: --station: holds a character that shows nothing, or a space at either end "
     "(st1\\u{200b})"},
    {"StationTrailingSpace",
     {"program", "--log", "l", "--station", "st1 "},
     "vexa-update: --station: holds a character that shows nothing, or a space at either end (st1\\x20)"},
    {"OperatorNotUtf8",
     {"program", "--log", "l", "--operator", "Jos\xe9"},
     "vexa-update: --operator: is not UTF-8 text"},
    // report: at least one log, one form, a span that is one, and no devices.
    {"ReportWithoutLog",
     {"report"},
     "vexa-update: report reads the logs named after it: give at least one LOG (each station's --log file, or a "
     "folder of them)"},
    {"ReportCsvAndJson", {"--json", "report", "--csv", "st1.log"}, "vexa-update: --csv and --json are two forms"},
    {"ReportSinceWithoutZone",
     {"report", "--since", "2026-12-15T06:00:00", "st1.log"},
     "vexa-update: --since: expected a time as RFC 3339 with its time zone, such as 2026-12-15T06:00:00Z or "
     "2026-12-15T07:00:00+01:00, got '2026-12-15T06:00:00'"},
    {"ReportUntilHostile",
     {"report", "--until", "\x1b[2J", "st1.log"},
     "vexa-update: --until: expected a time as RFC 3339 with its time zone"},
    {"ReportUntilBeforeSince",
     {"report", "--since", "2026-12-15T07:00:00+01:00", "--until", "2026-12-15T06:00:00Z", "st1.log"},
     "vexa-update: --until must come after --since"},
    {"ReportOnASimulatedBus",
     {"--simulate", "report", "st1.log"},
     "vexa-update: report reads logs and touches no device: --simulate and --record are not for it"},
    {"StationWithoutLog",
     {"program", "--station", "st1"},
     "vexa-update: --station, --operator and --order name where the log's records are made; they go with --log"},
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// The instantiation puts its prefix before the suite's name, so these cases run as Cases/CliUsage
// and do not clash with the plain tests below. Those do not derive from this class and have no
// GetParam().
class CliUsage : public ::testing::TestWithParam<UsageCase> {};

// A usage error has to be found before the command starts: standard output stays empty for a
// script that reads it, and the device layer sees no call.
TEST_P(CliUsage, ExitsWith64InWordsThatNameTheOption) {
  // A recorder is plugged in so that a command wrongly let through would have something to find
  // and would leave calls in the log.
  CliHarness bench({Recorder(u"A1")});
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitUsage);
  // Taking a prefix from position 0 is valid even when the error is shorter than the message; the
  // comparison then fails and prints the whole error.
  EXPECT_EQ(run.err.substr(0, GetParam().message.size()), GetParam().message) << run.err;
  // The error must also point to the help, wherever in the text it does so.
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(run.out, "");
  // Covers searching as well as writing: even a listing of the interfaces would show up here.
  EXPECT_TRUE(bench.CallLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliUsage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// The general help has to name commands and global options, while the options of program are
// looked for in that command's own help. The words are searched for one by one, so wording and
// layout may change freely.
TEST(CliUsage, HelpNamesTheCommandsAndOptions) {
  CliHarness bench;
  const CommandRun run = bench.Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* word : {"list", "watch", "program", "--simulate", "--json", "--version"}) {
    // The word is added to the failure, as the position alone would not tell which one is missing.
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
  const CommandRun program = bench.Run({"program", "--help"});
  for (const char* word : {"--serial", "--wait", "--interval", "--each", "--count", "--log"}) {
    EXPECT_NE(program.out.find(word), std::string::npos) << word;
  }
}

// The line is compared whole, so nothing else may be printed with it and a script can read the
// version from it.
TEST(CliUsage, VersionIsTheProgramsVersion) {
  CliHarness bench;
  const CommandRun run = bench.Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The macro must expand to a string literal, since it is joined with its neighbours at compile
  // time. The spaces around it matter: written directly after a closing quote, its name would be
  // read as a literal suffix.
  EXPECT_EQ(run.out, "vexa-update " VEXA_VERSION_TEXT "\n");
}

}  // namespace
}  // namespace vexa::cli
