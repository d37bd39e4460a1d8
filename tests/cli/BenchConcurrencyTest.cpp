// program --each programs the recorders of one search at once: a recorder
// that does not take the report delays no other, and the operator's lines
// stay whole, each naming its recorder. Threaded: runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliHarness.h"
#include "tests/support/SimRecorders.h"

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;
using testing_sim::PluggedInto;
using testing_sim::Recorder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each write waits until all four have begun: attempts made one after
// another would never get there, and the bound (far past the 500 ms a write
// that is not taken costs) is one only a hang reaches.
TEST(BenchAtOnce, ARecorderThatDoesNotTakeTheReportDelaysNoOther) {
  SimInterface stuck = PluggedInto("1-1", Recorder(u"S1"));
  stuck.write = sim::WriteBehaviour::Timeout;
  CliHarness bench({stuck, PluggedInto("1-2", Recorder(u"G2")), PluggedInto("1-3", Recorder(u"G3")),
               PluggedInto("1-4", Recorder(u"G4"))});
  std::mutex mutex;
  std::condition_variable allBegun;
  int begun = 0;
  bool waitedInVain = false;
  bench.beforeWrite = [&] {
    std::unique_lock lock(mutex);
    ++begun;
    allBegun.notify_all();
    if (!allBegun.wait_for(lock, 30s, [&] { return begun >= 4; })) waitedInVain = true;
  };
  const CommandRun run = bench.Run({"program", "--each", "--count", "4"});
  EXPECT_FALSE(waitedInVain) << "a write waited for the others to begin";
  EXPECT_EQ(run.exitCode, kExitFailed) << run.err;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 4u);
  EXPECT_NE(run.out.find("\n3 programmings, 1 failed.\n"), std::string::npos) << run.out;

  // Every line of an attempt is whole and begins with its recorder.
  const std::vector<std::string> prefixes = {
      "S1 at port 1-1: ", "G2 at port 1-2: ", "G3 at port 1-3: ", "G4 at port 1-4: "};
  std::vector<int> successes(prefixes.size(), 0);
  for (const std::string& line : Lines(run.out)) {
    if (line.find("Connecting") == std::string::npos && line.find("Programming") == std::string::npos &&
        line.find("successful") == std::string::npos && line.find("power cycle") == std::string::npos) {
      continue;
    }
    bool named = false;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      if (line.rfind(prefixes[i], 0) != 0) continue;
      named = true;
      successes[i] += line == prefixes[i] + "Programming TORVA Version...passed.";
      EXPECT_EQ(line.find(':', prefixes[i].size()), std::string::npos) << "one recorder's words: " << line;
    }
    EXPECT_TRUE(named) << "a line that names no recorder: " << line;
  }
  EXPECT_EQ(successes, (std::vector<int>{0, 1, 1, 1})) << run.out;
  EXPECT_NE(run.out.find("S1 at port 1-1: Programming TORVA Version...failed.\n"), std::string::npos) << run.out;
}

// Two units of one serial number are never written at once: the second
// waits for the search after the first, which then says it is done.
TEST(BenchAtOnce, OneSerialNumberIsNeverWrittenTwiceAtOnce) {
  CliHarness bench({PluggedInto("1-2", Recorder(u"VX1")), PluggedInto("1-3", Recorder(u"VX1"))});
  bench.clock.At(3s, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program", "--each"});
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 1u);
  EXPECT_NE(run.out.find("VX1 at port 1-3: programmed at "), std::string::npos) << run.out;
  EXPECT_EQ(bench.clock.Elapsed(), 3s);
}

}  // namespace
}  // namespace vexa::cli
