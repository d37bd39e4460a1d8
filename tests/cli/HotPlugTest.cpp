// The commands that wait for recorders (program, program --each, watch)
// search when the system announces a HID interface, on a virtual clock: no
// test here waits, and each says when each search came.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/sim/SimHidBus.h"
#include "tests/cli/CliHarness.h"

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;
using sim::SimCall;

// The fields not set here keep the defaults of SimInterface, which the commands take for a
// recorder.
SimInterface Recorder(std::u16string serial) {
  SimInterface device;
  device.serial = std::move(serial);
  return device;
}

SimInterface OnInterface(int number, SimInterface device) {
  device.interfaceNumber = number;
  return device;
}

// Both ids differ from the defaults, so the system announces it like a recorder but the commands
// do not program it.
SimInterface AnotherMakersDevice() {
  SimInterface device;
  device.vendorId = 0x046d;
  device.productId = 0xc31c;
  return device;
}

// Counts the listings of present interfaces, one for a search, over what the bench has run so far.
// Call it after Run.
unsigned Searches(const CliHarness& bench) { return bench.seen->Calls(SimCall::GetPresentInterfaces); }

// --- a recorder plugged in while the command waits ---------------------------------------

struct PluggedCase {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const PluggedCase& c, std::ostream* os) { *os << c.name; }

// The cases differ in their arguments alone; the times and counts expected are the same for the
// three.
class HotPlugArrival : public ::testing::TestWithParam<PluggedCase> {};

// The search at 0 finds nothing and the command sleeps towards 5 s. The arrival at 2300 ms cuts
// that sleep short, 30 ms of quiet follow, and the second search at 2330 ms finds and programs the
// recorder. The write takes no virtual time, so the run ends at 2330 ms too.
TEST_P(HotPlugArrival, ARecorderPluggedInIsProgrammedOnceItsAnnouncementSettles) {
  CliHarness bench;
  bench.announced = true;
  bench.clock.At(2300ms, [&] { bench.bus.Add(Recorder(u"A1")); });
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitDone) << run.out << run.err;
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 1u);
  EXPECT_EQ(bench.clock.Elapsed(), 2330ms) << "30 ms of quiet after the announcement, no poll";
  EXPECT_EQ(Searches(bench), 2u) << "the one at start and the one the announcement brought";
  // Calling front() on an empty vector is undefined, so the test has to stop here if the command
  // did not sleep.
  ASSERT_FALSE(bench.clock.sleeps.empty());
  // A command that polled every second would have asked for 1 s here.
  EXPECT_EQ(bench.clock.sleeps.front().until, 5s) << "the next search due was the safety net's";
  // The listener is started once and kept, not started anew for the second search.
  EXPECT_EQ(bench.listenersStarted, 1u);
}

// The bench mode needs --count 1 to end after its attempt; program alone ends by itself once a
// recorder is programmed.
const PluggedCase kPlugged[] = {
    {"Program", {"program"}},
    {"ProgramEach", {"program", "--each", "--count", "1"}},
    {"ProgramWithASerial", {"program", "--serial", "A1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPlugArrival, ::testing::ValuesIn(kPlugged),
                         [](const auto& info) { return std::string(info.param.name); });

// The gaps of 10 ms are shorter than the 30 ms of quiet, so an arrival starts the quiet time
// again: 2320 + 30 = 2350 ms. Quiet counted from the first interface alone would end at 2330 ms.
// The shared serial then makes the three interfaces one recorder with one write.
TEST(HotPlug, ACompositeRecordersThreeInterfacesAreOneSearch) {
  CliHarness bench;
  bench.announced = true;
  bench.clock.At(2300ms, [&] { bench.bus.Add(OnInterface(0, Recorder(u"A1"))); });
  bench.clock.At(2310ms, [&] { bench.bus.Add(OnInterface(1, Recorder(u"A1"))); });
  bench.clock.At(2320ms, [&] { bench.bus.Add(OnInterface(2, Recorder(u"A1"))); });
  const CommandRun run = bench.Run({"program", "--each", "--count", "1"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.out << run.err;
  EXPECT_EQ(Searches(bench), 2u) << "one search for the three interfaces";
  EXPECT_EQ(bench.clock.Elapsed(), 2350ms) << "30 ms after the last of the burst";
  EXPECT_EQ(bench.bus.ReceivedWrites().size(), 1u) << "one recorder";
}

// The searches come at 0, 1030 and 3030 ms, and the third ends the run by --count. Leaving is
// announced and settles like arriving: without it the recorder's absence would show only at a
// later search of the safety net.
TEST(HotPlug, WatchSearchesWhenARecorderArrivesAndLeaves) {
  CliHarness bench;
  bench.announced = true;
  bench.clock.At(1000ms, [&] { bench.bus.Add(Recorder(u"A1")); });
  bench.clock.At(3000ms, [&] { bench.bus.Unplug(0); });
  const CommandRun run = bench.Run({"watch", "--count", "3"});
  EXPECT_EQ(run.exitCode, kExitDone);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... not found.\nSearching for VEXA ... found A1.\nSearching for VEXA ... not found.\n");
  EXPECT_EQ(bench.clock.Elapsed(), 3030ms);
}

// --- idle: what each mode costs while nothing is plugged in ----------------------------------

struct IdleCase {
  const char* name;
  std::vector<std::string> arguments;
  bool announced;  // the system announces (else it does not, and the command polls)
  // Includes the search at 0. An interval of 5 s gives 0, 5, ... 55 s, which is 12.
  unsigned searchesPerMinute;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class HotPlugIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(HotPlugIdle, SearchesAtTheSafetyNetOrThePollingInterval) {
  CliHarness bench;
  bench.announced = GetParam().announced;
  // One millisecond short of the minute, so a search due at exactly 60 s does not count.
  bench.clock.At(59999ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(Searches(bench), GetParam().searchesPerMinute) << run.out << run.err;
  EXPECT_EQ(bench.clock.Elapsed(), 59999ms) << "the interrupt ends the wait at once";
  // The test looks at the last argument only, so a case with --poll must put it at the end.
  EXPECT_EQ(bench.listenersStarted, GetParam().announced && GetParam().arguments.back() != "--poll" ? 1u : 0u)
      << "--poll does not listen";
}

// Polling is every second for program and every 2 seconds for watch, hence 60 and 30. --interval
// 10 takes the place of the 5 s between searches while listening: 0, 10, ... 50 s make 6. The
// plain program cases wait 100 s, so that --wait does not end them before the interrupt does.
const IdleCase kIdle[] = {
    {"EachAnnounced", {"program", "--each"}, true, 12},
    {"EachPolling", {"program", "--each"}, false, 60},
    {"EachWithPoll", {"program", "--each", "--poll"}, true, 60},
    {"EachAnnouncedWithAnInterval", {"program", "--each", "--interval", "10"}, true, 6},
    {"ProgramAnnounced", {"program", "--wait", "100"}, true, 12},
    {"ProgramWithPoll", {"program", "--wait", "100", "--poll"}, true, 60},
    {"WatchAnnounced", {"watch"}, true, 12},
    {"WatchPolling", {"watch"}, false, 30},
    {"WatchWithPoll", {"watch", "--poll"}, true, 30},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPlugIdle, ::testing::ValuesIn(kIdle),
                         [](const auto& info) { return std::string(info.param.name); });

// Over an idle minute, another maker's device plugged in adds its one search.
TEST(HotPlug, AnotherMakersDeviceCostsOneSearch) {
  // Returns a value, so it can use EXPECT but not ASSERT, which needs a function returning void.
  const auto searchesInAMinute = [](bool anotherDevicePlugged) {
    CliHarness bench;
    bench.announced = true;
    // 7 s lies between two searches of the safety net, so the arrival cannot fall together with
    // one. The minute then has 13 searches instead of 12.
    if (anotherDevicePlugged) bench.clock.At(7000ms, [&] { bench.bus.Add(AnotherMakersDevice()); });
    bench.clock.At(59999ms, [&] { bench.interrupted = true; });
    EXPECT_EQ(bench.Run({"program", "--each"}).exitCode, kExitInterrupted);
    return Searches(bench);
  };
  EXPECT_EQ(searchesInAMinute(true), searchesInAMinute(false) + 1);
}

// --- --wait and interrupts keep their meaning ------------------------------------------------

TEST(HotPlug, WaitEndsTheSearchingAtItsTimeWhileListening) {
  CliHarness bench;
  bench.announced = true;
  const CommandRun run = bench.Run({"program", "--wait", "12"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(Searches(bench), 3u) << "at 0, 5 and 10 s";
  EXPECT_EQ(bench.clock.Elapsed(), 12s) << "an announcement could still have come until then";
  EXPECT_NE(run.out.find("No VEXA recorder found within 12 seconds."), std::string::npos) << run.out;
}

// The quiet time would run to 11990 + 30 = 12020 ms, past the limit of 12 s. It is cut short there
// and the pending announcement still gets its search; dropping it would miss a recorder that is
// already plugged in.
TEST(HotPlug, AnAnnouncementAtTheEndOfTheWaitIsSearchedAtItsEnd) {
  CliHarness bench;
  bench.announced = true;
  bench.clock.At(11990ms, [&] { bench.bus.Add(Recorder(u"A1")); });
  const CommandRun run = bench.Run({"program", "--wait", "12"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.out;
  EXPECT_EQ(bench.clock.Elapsed(), 12s) << "searched when --wait ended, not past it";
}

// The next search was due at 5 s. The interrupt ends the sleep itself, and no last search is made
// on the way out.
TEST(HotPlug, AnInterruptWhileListeningEndsAtOnce) {
  CliHarness bench;
  bench.announced = true;
  bench.clock.At(2200ms, [&] { bench.interrupted = true; });
  const CommandRun run = bench.Run({"program"});
  EXPECT_EQ(run.exitCode, kExitInterrupted);
  EXPECT_EQ(bench.clock.Elapsed(), 2200ms);
  EXPECT_EQ(Searches(bench), 1u);
}

// --- udev's race: a node that refuses this user just after it arrived --------------------------

struct RefusedCase {
  const char* name;
  std::optional<std::chrono::milliseconds> allowedAt;  // udev's rule applied; none: never
  // Also chooses which way the hint about access is checked: it must be absent after success and
  // present once otherwise.
  int exitCode;
  unsigned searches;
  // The virtual time at which the command returned, not that of its last search.
  std::chrono::milliseconds ended;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class HotPlugRefused : public ::testing::TestWithParam<RefusedCase> {};

// The recorder arrives refusing to be opened and may be allowed later. Nothing is announced when
// the permission changes, so only a retry can notice it. The retries are bounded, so a refusal
// that lasts is told to the user and does not keep the command searching five times a second.
TEST_P(HotPlugRefused, IsSearchedAgainEvery200MsAtMostTenTimes) {
  const RefusedCase& c = GetParam();
  CliHarness bench;
  bench.announced = true;
  SimInterface refusing = Recorder(u"A1");
  // Set before the arrival, so the first search that lists the recorder meets the refusal.
  refusing.openError = kErrorAccessDenied;
  bench.clock.At(1000ms, [&] { bench.bus.Add(refusing); });
  // The first argument is the interface's index, the second the error, where 0 lets it open. The
  // recorder arrives at 1 s, so a time given here must be later.
  if (c.allowedAt) bench.clock.At(*c.allowedAt, [&] { bench.bus.SetOpenError(0, 0); });
  const CommandRun run = bench.Run({"program", "--wait", "5"});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_EQ(Searches(bench), c.searches);
  EXPECT_EQ(bench.clock.Elapsed(), c.ended);
  const std::string hint = "the system denies this user access to the recorder";
  const auto said = run.err.find(hint);
  if (c.exitCode == kExitDone) {
    EXPECT_EQ(said, std::string::npos) << "not said while it may still be udev's race: " << run.err;
  } else {
    EXPECT_NE(said, std::string::npos) << run.err;
    // Looks for a second mention behind the first. Should the first be missing, npos + 1 wraps
    // round to 0 and the search just runs over the whole text again.
    EXPECT_EQ(run.err.find(hint, said + 1), std::string::npos) << "said once: " << run.err;
  }
}

// 1500 ms lies between the retries at 1430 and 1630 ms, so the run ends at the retry and not at
// the moment of permission. In the second case, --wait 5 leaves no room for a search of the safety
// net after the last retry.
const RefusedCase kRefused[] = {
    // Searches at 0 and 1.03 s, retries at 1.23 and 1.43 s, opened at 1.63 s.
    {"AllowedAfterTwoRetries", 1500ms, kExitDone, 5, 1630ms},
    // At 0, 1.03 s and ten retries to 3.03 s; then the refusal stands until --wait ends.
    {"NeverAllowedStandsAfterTenRetries", std::nullopt, kExitNothingFound, 12, 5000ms},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPlugRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorder is there from the first search on, so its refusal counts as lasting and is told
// without retries. A --wait of 3 s stays below the safety net's 5 s, which leaves the search at 0
// as the only one.
TEST(HotPlug, ARefusalAtStartIsNotRetried) {
  SimInterface refusing = Recorder(u"A1");
  refusing.openError = kErrorAccessDenied;
  CliHarness bench({refusing});
  bench.announced = true;
  const CommandRun run = bench.Run({"program", "--wait", "3"});
  EXPECT_EQ(run.exitCode, kExitNothingFound);
  EXPECT_EQ(Searches(bench), 1u) << "nothing arrived: no race with udev";
  EXPECT_NE(run.err.find("the system denies this user access"), std::string::npos) << run.err;
}

// --- a simulated set that brings an interface in at its time -------------------------------------

struct ArriveCase {
  const char* name;
  std::vector<std::string> arguments;
  // Compared with the time at the end of the run, which is also that of the write, since these
  // runs end after one attempt.
  std::chrono::milliseconds programmedAt;
};

void PrintTo(const ArriveCase& c, std::ostream* os) { *os << c.name; }

class HotPlugSimulatedArrival : public ::testing::TestWithParam<ArriveCase> {};

// The harness is given neither devices nor an announcing system. The set named in --simulate
// brings the recorder in and, without --poll, announces it as well.
TEST_P(HotPlugSimulatedArrival, ArrivesAtItsTimeWithOrWithoutAListener) {
  CliHarness bench;
  const CommandRun run = bench.Run(GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitDone) << run.out << run.err;
  EXPECT_EQ(bench.clock.Elapsed(), GetParam().programmedAt);
  EXPECT_NE(run.out.find("The update operation was successful!"), std::string::npos) << run.out;
}

// Announced: 2300 ms and 30 ms of quiet. Polled: the searches at 0, 1 and 2 s are too early, so
// the one at 3 s finds it. With arrive=0 the recorder is already listed in the first search.
const ArriveCase kArrivals[] = {
    {"Announced", {"--simulate=serial=A1,arrive=2300", "program", "--each", "--count", "1"}, 2330ms},
    {"Polled", {"--simulate=serial=A1,arrive=2300", "program", "--each", "--count", "1", "--poll"}, 3000ms},
    {"ListedAtStartWhenDueThen", {"--simulate=serial=A1,arrive=0", "program"}, 0ms},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPlugSimulatedArrival, ::testing::ValuesIn(kArrivals),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener that stops hearing the system at `deafAt` (its socket failed),
// announcing nothing before.
class GoingDeaf final : public HidAnnouncements {
 public:
  // Keeps a reference to the bell, so the bell must outlive the listener.
  GoingDeaf(Doorbell& bell, TimePoint deafAt) : bell_(bell), deafAt_(deafAt) {}
  // Names the one moment at which something will happen, so that a wait can end there instead of
  // sleeping on to the safety net. Afterwards there is nothing more to plan.
  std::optional<TimePoint> NextPlanned() const override {
    return listening_ ? std::optional<TimePoint>(deafAt_) : std::nullopt;
  }
  // Does nothing before the time and nothing after the first ring, so repeated calls are harmless.
  void Advance(TimePoint now) override {
    if (!listening_ || now < deafAt_) return;
    // Cleared before the ring, so whoever the bell wakes already finds Listening() false.
    listening_ = false;
    bell_.Ring();
  }
  bool Listening() const override { return listening_; }

 private:
  Doorbell& bell_;
  TimePoint deafAt_;
  bool listening_ = true;
};

// Without announcements the safety net (5 s) would be all that searched: a
// listener that dies hands over to the polling interval, and says so once.
TEST(HotPlug, AListenerThatStopsHearingFallsBackToPolling) {
  CliHarness bench;
  bench.listener = [&](Doorbell& bell) {
    // The virtual clock starts at the epoch of the steady clock, so this is 1.5 s into the run.
    return std::make_unique<GoingDeaf>(bell, CliClock::Steady::time_point{} + 1500ms);
  };
  bench.clock.At(3200ms, [&] { bench.bus.Add(Recorder(u"A1")); });  // heard by no one
  // Taken at the write itself, so the check does not depend on what the command does between its
  // write and its end.
  std::optional<CliClock::Steady::duration> programmedAt;
  bench.afterWrite = [&] { programmedAt = bench.clock.Elapsed(); };
  const CommandRun run = bench.Run({"program", "--each", "--count", "1"});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  ASSERT_TRUE(programmedAt.has_value());
  // The searches come at 0, 1.5, 2.5 and 3.5 s, and the last is the first after the arrival at 3.2
  // s. Polling from the start would have found it at 4 s, the safety net only at 5 s.
  EXPECT_EQ(*programmedAt, 3500ms) << "at once when it stopped (1.5 s), then every second";
  const std::string said =
      "vexa-update: the system's announcements of HID devices stopped; searching every 1 second instead\n";
  // The whole of standard error is compared, so a repeated notice or any other message fails the
  // test.
  EXPECT_EQ(run.err, said) << "said once";
}

// The default looked for is the 5 seconds between searches while listening, which --poll replaces
// with a shorter interval.
TEST(HotPlug, HelpDescribesPoll) {
  CliHarness bench;
  for (const char* command : {"program", "watch"}) {
    const CommandRun run = bench.Run({command, "--help"});
    EXPECT_NE(run.out.find("--poll"), std::string::npos) << command << ": " << run.out;
    EXPECT_NE(run.out.find("default 5"), std::string::npos) << command << ": " << run.out;
  }
}

}  // namespace
}  // namespace vexa::cli
