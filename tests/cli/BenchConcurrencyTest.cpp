// program --each gives each recorder an attempt of its own, started as soon
// as a search lists it: a recorder that does not take the report delays no
// other, whether it was listed beside it or before it, and the operator's
// lines stay whole, each naming its recorder. Threaded: runs under
// ThreadSanitizer.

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

// A recorder plugged in while another's write is under way is attempted at
// once, not after that attempt: the first recorder's write waits until the
// second's has been made. Attempts made in batches, one search's recorders
// at a time, would never get there.
TEST(BenchAtOnce, ARecorderPluggedInDuringAnotherAttemptIsNotHeldUpByIt) {
  CliHarness bench({PluggedInto("1-1", Recorder(u"S1"))});
  bench.announced = true;
  std::mutex mutex;
  std::condition_variable written;
  int writes = 0;
  bool waitedInVain = false;
  bench.beforeWrite = [&] {
    std::unique_lock lock(mutex);
    if (++writes != 1) return;
    bench.bus.Add(PluggedInto("1-2", Recorder(u"G2")));
    // This attempt waits on the test, not on work of its own: the bench's
    // time may go on meanwhile.
    bench.clock.WorkEnded();
    if (!written.wait_for(lock, 30s, [&] { return writes >= 2; })) waitedInVain = true;
    bench.clock.WorkBegan();
  };
  bench.afterWrite = [&] {
    std::lock_guard lock(mutex);
    written.notify_all();
  };
  const CommandRun run = bench.Run({"--json", "program", "--each", "--count", "2"});
  EXPECT_FALSE(waitedInVain) << "the second recorder waited for the first one's attempt";
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  const auto received = bench.bus.ReceivedWrites();
  ASSERT_EQ(received.size(), 2u) << run.out;
  EXPECT_EQ(received[0].interfaceIndex, 1u) << "G2's write went out first";
  EXPECT_EQ(received[1].interfaceIndex, 0u);
}

// Every line about a recorder names it, in a bench of one as in a bench of
// several: the search's line names each recorder present, the attempt's
// lines and its cause on the error stream the one they are about.
TEST(BenchAtOnce, EveryLineNamesItsRecorder) {
  SimInterface failing = PluggedInto("1-3", Recorder(u"VX3"));
  failing.write = sim::WriteBehaviour::Fail;
  failing.arriveAtMs = 800;
  SimInterface serialLess = PluggedInto("1-4", Recorder(u""));
  serialLess.arriveAtMs = 2000;
  CliHarness bench({PluggedInto("1-1", Recorder(u"VX1")), PluggedInto("1-2", Recorder(u"VX2")), failing, serialLess});
  const CommandRun run = bench.Run({"program", "--each", "--count", "4"});
  EXPECT_EQ(run.exitCode, kExitFailed) << run.err;
  EXPECT_NE(run.out.find("found VX1 at port 1-1, VX2 at port 1-2.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("found VX1 at port 1-1, VX2 at port 1-2, VX3 at port 1-3.\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("VX3 at port 1-3: Programming TORVA Version...failed.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the recorder at port 1-4: Programming TORVA Version...passed.\n"), std::string::npos)
      << run.out;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("Searching for VEXA", 0) == 0 || line.empty() || line.find(" failed.") != std::string::npos ||
        line.find("A recorder with a serial number") == 0) {
      continue;
    }
    EXPECT_TRUE(line.rfind("VX", 0) == 0 || line.rfind("the recorder at port 1-4: ", 0) == 0)
        << "a line that names no recorder: " << line;
  }
  EXPECT_NE(run.err.find("VX3 at port 1-3: write failed: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vexa::cli
