// --log: one whole line per attempt, appended, on disk before the verdict is printed.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "cli/BenchLedger.h"
#include "tests/cli/CliHarness.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LogFileTest.h"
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

using CliLog = LogFileTest;

// B2 does not take the report, so the second attempt fails. It still counts towards --count and
// leaves its line, while the exit code tells of the failure.
TEST_F(CliLog, OneLinePerAttemptWithEveryField) {
  CliHarness bench({Recorder(u"A1"), Writing(sim::WriteBehaviour::Timeout, Recorder(u"B2"))});
  EXPECT_EQ(bench.Run({"program", "--each", "--count", "2", "--log", path}).exitCode, kExitFailed);
  const std::vector<Json> lines = JsonLines(Contents());
  ASSERT_EQ(lines.size(), 2u);
  // The whole object is compared, so a field added, lost or renamed in a success line fails here;
  // the order of the keys does not matter. Without --station the station is the host's name, and
  // there is no operator, order or error key.
  EXPECT_EQ(lines[0], Json::parse(R"({"time":"2026-12-15T10:00:00.250Z","serial":"A1","result":"programmed",
      "ms":{"search":0,"wait":0,"connect":0,"write":0},
      "package":")" VEXA_PACKAGE_IDENTIFIER R"(","version":")" VEXA_VERSION_TEXT
                                  R"(","tool":"vexa-update )" VEXA_VERSION_TEXT R"(","host":"bench-7",
      "station":"bench-7","schema":2})"));
  EXPECT_EQ(lines[1]["result"], "write-failed");
  EXPECT_EQ(lines[1]["error"]["stage"], "write");
  EXPECT_EQ(lines[1]["error"]["status"], 4);
}

// Where the record was made, as the command line named it; the host stays
// the computer's own name.
TEST_F(CliLog, TheStationOperatorAndOrderGoIntoEachLine) {
  CliHarness bench({Recorder(u"A1")});
  EXPECT_EQ(bench
                .Run({"program", "--log", path, "--station", "line 2 / station 3", "--operator", "Ana Lima", "--order",
                      "WO-2026-0117"})
                .exitCode,
            kExitDone);
  const std::vector<Json> lines = JsonLines(Contents());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["host"], "bench-7");
  EXPECT_EQ(lines[0]["station"], "line 2 / station 3");
  EXPECT_EQ(lines[0]["operator"], "Ana Lima");
  EXPECT_EQ(lines[0]["order"], "WO-2026-0117");
  // The first test spells the schema number out as 2, while this one follows the constant:
  // changing the constant alone fails there and not here.
  EXPECT_EQ(lines[0]["schema"], kRecordSchema);
}

TEST_F(CliLog, RunsAppendAndNeverTruncate) {
  // The stream is a temporary, closed at the end of this statement, so the earlier line is in the
  // file before the bench opens it.
  std::ofstream(path) << "{\"earlier\":true}\n";
  CliHarness bench({Recorder(u"A1")});
  bench.Run({"program", "--log", path});
  bench.Run({"program", "--log", path});
  const std::vector<Json> lines = JsonLines(Contents());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Json::parse(R"({"earlier":true})"));
  EXPECT_EQ(lines[2]["serial"], "A1");
}

TEST_F(CliLog, ALogThatCannotBeOpenedStopsBeforeAnyDeviceIsTouched) {
  CliHarness bench({Recorder(u"A1")});
  const std::string unopenable = (folder / "missing-folder" / "log").string();
  const CommandRun run = bench.Run({"program", "--log", unopenable});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot open the log " + unopenable + " for appending: "), std::string::npos) << run.err;
  // The wording of the reason is not compared. The text measured here is the whole message with an
  // empty reason, so anything longer holds at least one character of it.
  EXPECT_GT(run.err.size(), ("vexa-update: cannot open the log " + unopenable + " for appending: \n").size())
      << "the reason is given";
  EXPECT_TRUE(bench.CallLog().empty());
}

// Only a regular file keeps records: a device in its place (here one that
// refuses every line) is refused before any recorder is touched. A line a
// real file cannot take stops the bench: see VexaUpdateFiles in the process
// tests, which limit the file's size.
TEST_F(CliLog, ALogThatIsNoRegularFileIsRefusedBeforeAnyDevice) {
  CliHarness bench({Recorder(u"A1"), Recorder(u"B2")});
  // On Linux /dev/full opens for writing without error and fails only once written to, so a
  // successful open is not enough: the kind of file has to be checked too.
  const CommandRun run = bench.Run({"program", "--each", "--log", "/dev/full"});
  EXPECT_EQ(run.exitCode, kExitCannotCreate);
  EXPECT_NE(run.err.find("cannot open the log /dev/full for appending: not a regular file"), std::string::npos)
      << run.err;
  EXPECT_TRUE(bench.CallLog().empty());
}

// Sees each piece of text as it is written, before the next.
class WatchingBuffer final : public std::stringbuf {
 public:
  explicit WatchingBuffer(std::function<void(const std::string&)> onWrite) : onWrite_(std::move(onWrite)) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    // Called before the text is stored, so the callback sees things as they are at the moment of
    // printing. The count gives the length, since the text need not end in a null character.
    onWrite_(std::string(text, static_cast<std::size_t>(count)));
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::function<void(const std::string&)> onWrite_;
};

TEST_F(CliLog, TheLineIsOnDiskBeforeTheOutcomeIsPrinted) {
  CliHarness bench({Recorder(u"A1")});
  std::string logAtVerdict = "(verdict never printed)";
  bool programming = false;
  // The connect step says "passed." too, so the flag waits for the programming line, and only the
  // "passed." after it is the verdict. The log is read back from the file within the callback: a
  // line still waiting in the program's own buffer would be missing. The match is exact, so the
  // verdict has to arrive in one piece with its line end.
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

}  // namespace
}  // namespace vexa::cli
