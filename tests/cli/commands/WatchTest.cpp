// watch: a search at once, then one every interval, in text and JSON.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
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

TEST(CliWatch, SearchesAtOnceThenEveryInterval) {
  CliHarness bench({Recorder(u"A1")});
  // Falls between the searches at 2 s and 4 s, so exactly the third one misses the recorder.
  bench.clock.At(3s, [&] { bench.bus.Unplug(0); });
  const CommandRun run = bench.Run({"watch", "--count", "3"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found A1.\nSearching for VEXA ... found A1.\nSearching for VEXA ... not found.\n");
  // Three searches need two sleeps: the command returns straight after the last one instead of
  // waiting out another interval. The default interval is 2 s.
  ASSERT_EQ(bench.clock.sleeps.size(), 2u);
  EXPECT_EQ(bench.clock.sleeps[0].from, 0s);
  EXPECT_EQ(bench.clock.sleeps[0].until, 2s);
  EXPECT_EQ(bench.clock.sleeps[1].until, 4s);
}

TEST(CliWatch, JsonPrintsOneLinePerSearch) {
  CliHarness bench({Recorder(u"A1")});
  const CommandRun run = bench.Run({"--json", "watch", "--count", "2", "--interval", "5"});
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  // Only the second line is compared, which shows that a later search repeats the full object and
  // not just what changed.
  EXPECT_EQ(lines[1], Json::parse(R"({"count":1,"serials":["A1"],"recorders":[{"serial":"A1","port":null}]})"));
  // In JSON mode the readable search lines move to the error output, so standard output holds
  // nothing but JSON.
  EXPECT_EQ(run.err, "Searching for VEXA ... found A1.\nSearching for VEXA ... found A1.\n");
  // Two searches with one interval of 5 s between them.
  EXPECT_EQ(bench.clock.Elapsed(), 5s);
}

}  // namespace
}  // namespace vexa::cli
