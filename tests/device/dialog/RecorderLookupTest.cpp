/*
 * Checks LookupRecorderPath, which takes a bus index and either copies that interface's device
 * path into the caller's buffer or refuses. The buffer is filled with a pattern beforehand, so
 * that a refusal can be shown to have written nothing. Tables cover indices, path forms, path
 * lengths and single platform failures; further tests cover repeated lookups, unplugging and the
 * limit of 128 indices. A final sweep fails each platform call in turn and expects no resources to
 * remain.
 */
#include "device/dialog/RecorderLookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "tests/support/InstrumentedHidPlatform.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

using sim::SimCall;
// The bus seen through the tests' instrumented seam: its call log, faults and waits.
using SimHidBus = testing::InstrumentedSimBus;
using sim::SimInterface;
using testing_sim::Keyboard;

// Fixes the serial number to A1, since the lookup tests differ only in path and position.
// Interface numbers 0 and 1 show up in the path as "&mi_00" and "&mi_01". Only Keyboard is
// imported from testing_sim, so this name does not clash with the Recorder there.
SimInterface Recorder(int interfaceNumber = -1) { return testing_sim::Recorder(u"A1", interfaceNumber); }

SimInterface WithPath(std::string path) {
  // Everything but the path stays that of a real recorder, so a refusal in these cases is down to
  // the path alone.
  SimInterface device = Recorder();
  device.path = std::move(path);
  return device;
}

// A recorder path of exactly `length` characters, terminator not counted.
std::string RecorderPathOfLength(std::size_t length) {
  std::string path = "\\\\?\\hid#vid_11b7&pid_2011#";
  // The prefix has 26 characters, so a length of 259 adds 233 fillers. The length must be at least
  // 26: the subtraction is unsigned and would wrap round to a huge count.
  path.append(length - path.size(), 'x');
  return path;
}

// Fills the buffer with a pattern, so that any write to it shows.
struct PathBuffer {
  DevicePathBuffer bytes;
  // The pattern is below 0x80 so that the comparison in Untouched works whether char is signed or
  // not. It also contains no terminator, so an untouched buffer must not be read as a string.
  PathBuffer() { std::memset(bytes, 0x5A, sizeof bytes); }
  bool Untouched() const {
    for (char c : bytes) {
      if (c != 0x5A) return false;
    }
    return true;
  }
};

struct LookupCase {
  const char* name;
  std::vector<SimInterface> bus;
  std::uint32_t index;
  LookupResult expected;
  // Empty for a refusal, in which case the test expects an untouched buffer instead of a path.
  std::optional<std::size_t> pathOf;  // on success: the interface whose path comes back
};

// The first recorder sits at the index equal to the number of keyboards, and a second follows it.
// With 127 keyboards the recorder is at 127, the last index allowed; with 128 it is present at
// index 128 but still refused.
std::vector<SimInterface> ManyKeyboardsThenRecorder(std::size_t keyboards) {
  std::vector<SimInterface> bus(keyboards, Keyboard());
  bus.push_back(Recorder());
  bus.push_back(Recorder());
  return bus;
}

// A path of 259 characters takes 260 with its terminator and is the longest accepted; one more
// character is refused rather than cut short. The ids in the path are matched in lower case only,
// and an index past the end is refused just like a keyboard.
const LookupCase kCases[] = {
    {"RecorderAtIndex0", {Recorder()}, 0, LookupResult::Found, 0},
    {"LastExaminedIndex127", ManyKeyboardsThenRecorder(127), 127, LookupResult::Found, 127},
    {"Index128WithMoreThan128Present", ManyKeyboardsThenRecorder(128), 128, LookupResult::Refused, std::nullopt},
    {"KeyboardRefused", {Keyboard(), Recorder()}, 0, LookupResult::Refused, std::nullopt},
    {"RecorderAfterKeyboard", {Keyboard(), Recorder()}, 1, LookupResult::Found, 1},
    {"UpperCaseIdsDoNotMatch",
     {WithPath("\\\\?\\HID#VID_11B7&PID_2011#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}")},
     0,
     LookupResult::Refused,
     std::nullopt},
    {"FirstOfTwoInterfaces", {Keyboard(), Recorder(0), Recorder(1)}, 1, LookupResult::Found, 1},
    {"SecondOfTwoInterfaces", {Keyboard(), Recorder(0), Recorder(1)}, 2, LookupResult::Found, 2},
    {"IndexPastTheEnd", {Recorder(), Keyboard()}, 2, LookupResult::Refused, std::nullopt},
    {"EmptyBus", {}, 0, LookupResult::Refused, std::nullopt},
    {"PathOf259CharactersFits", {WithPath(RecorderPathOfLength(259))}, 0, LookupResult::Found, 0},
    {"PathOf260CharactersRefused", {WithPath(RecorderPathOfLength(260))}, 0, LookupResult::Refused, std::nullopt},
    {"PathOf400CharactersRefused", {WithPath(RecorderPathOfLength(400))}, 0, LookupResult::Refused, std::nullopt},
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTable, GivesResultAndPath) {
  const LookupCase& c = GetParam();
  SimHidBus bus(c.bus);
  PathBuffer out;

  EXPECT_EQ(LookupRecorderPath(bus, c.index, out.bytes), c.expected);

  if (c.pathOf) {
    EXPECT_EQ(std::string(out.bytes), bus.PathOf(*c.pathOf));
  } else {
    EXPECT_TRUE(out.Untouched());
  }
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, TwoInterfacesOfOneRecorderGiveTwoPaths) {
  SimHidBus bus({Recorder(0), Recorder(1)});
  PathBuffer first, second;
  // The asserts matter here: after a refusal the buffer holds no terminator, and building a string
  // from it below would read past its end.
  ASSERT_EQ(LookupRecorderPath(bus, 0, first.bytes), LookupResult::Found);
  ASSERT_EQ(LookupRecorderPath(bus, 1, second.bytes), LookupResult::Found);
  EXPECT_NE(std::string(first.bytes), std::string(second.bytes));
  EXPECT_NE(std::string(first.bytes).find("&mi_00"), std::string::npos);
  EXPECT_NE(std::string(second.bytes).find("&mi_01"), std::string::npos);
}

TEST(Lookup, Index128IsRefusedBeforeAnyEnumeration) {
  SimHidBus bus(ManyKeyboardsThenRecorder(130));
  PathBuffer out;
  EXPECT_EQ(LookupRecorderPath(bus, 128, out.bytes), LookupResult::Refused);
  // The index is checked first, so a refusal for this reason costs no platform call for the
  // interface set and leaves nothing to release.
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 0u);
}

TEST(Lookup, EnumeratesAfreshOnEveryCall) {
  SimHidBus bus({Recorder()});
  PathBuffer out;
  LookupRecorderPath(bus, 0, out.bytes);
  LookupRecorderPath(bus, 0, out.bytes);
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 2u);
  // Each lookup destroys the set it obtained, so nothing is carried from one call to the next. An
  // index therefore refers to the bus as it is at that moment, and can mean another interface once
  // devices come or go.
  EXPECT_EQ(bus.Calls(SimCall::DestroyInterfaceSet), 2u);
}

TEST(Lookup, UnpluggedInterfaceIsNoLongerFound) {
  SimHidBus bus({Recorder()});
  PathBuffer out;
  bus.Unplug(0);
  EXPECT_EQ(LookupRecorderPath(bus, 0, out.bytes), LookupResult::Refused);
  EXPECT_TRUE(out.Untouched());
}

// Each platform failure the lookup can meet: refused, caller's buffer
// untouched, nothing left behind.
struct FailureCase {
  const char* name;
  SimCall call;
  // Counts from 1 and selects which use of the call fails. GetInterfaceDetail needs it: its first
  // use learns the size, and its second fetches the detail into the memory allocated in between.
  unsigned nth;
};

const FailureCase kFailures[] = {
    {"NoInterfaceSet", SimCall::GetPresentInterfaces, 1}, {"NoInterfaceAtIndex", SimCall::EnumInterface, 1},
    {"SizeNotLearned", SimCall::GetInterfaceDetail, 1},   {"NoMemory", SimCall::AllocateMemory, 1},
    {"DetailNotFetched", SimCall::GetInterfaceDetail, 2},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LookupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LookupFailure, RefusesAndReleasesEverything) {
  SimHidBus bus({Recorder()});
  bus.FailCall(GetParam().call, GetParam().nth);
  PathBuffer out;

  EXPECT_EQ(LookupRecorderPath(bus, 0, out.bytes), LookupResult::Refused);
  // The path may reach the caller's buffer only once every step has succeeded, so even a failure
  // at the last step, fetching the detail, leaves the pattern intact.
  EXPECT_TRUE(out.Untouched());
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Failures, LookupFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Every call the lookup makes, failed in turn at every position it is
// reached: a failure to get what the lookup needs refuses; a failure to
// release, or of a call that cannot fail, changes nothing.
bool LookupNeedsIt(SimCall call) {
  switch (call) {
    case SimCall::GetPresentInterfaces:
    case SimCall::EnumInterface:
    case SimCall::GetInterfaceDetail:
    case SimCall::AllocateMemory: return true;
    default: return false;
  }
}

TEST(LookupFaultSweep, EveryFailureGivesItsResultAndLeavesNothingBehind) {
  int injected = 0;
  for (int call = 0; call < static_cast<int>(SimCall::Count_); ++call) {
    const auto which = static_cast<SimCall>(call);
    SimHidBus clean({Recorder()});
    PathBuffer unused;
    ASSERT_EQ(LookupRecorderPath(clean, 0, unused.bytes), LookupResult::Found);
    // The fault-free run above sets the upper bound, so each position that a successful lookup
    // reaches is failed exactly once, on a fresh bus.
    for (unsigned nth = 1; nth <= clean.Calls(which); ++nth) {
      SCOPED_TRACE(std::string(sim::SimCallName(which)) + " #" + std::to_string(nth));
      SimHidBus bus({Recorder()});
      bus.FailCall(which, nth);
      PathBuffer out;
      const LookupResult result = LookupRecorderPath(bus, 0, out.bytes);
      if (LookupNeedsIt(which)) {
        EXPECT_EQ(result, LookupResult::Refused);
        EXPECT_TRUE(out.Untouched());
      } else {
        // When a release call fails, the path has already been obtained, so the lookup still
        // reports Found with the complete path.
        EXPECT_EQ(result, LookupResult::Found);
        EXPECT_EQ(std::string(out.bytes), bus.PathOf(0));
      }
      EXPECT_EQ(bus.Resources(), sim::SimResources{});
      ++injected;
    }
  }
  // The calls the lookup needs account for five rounds: one each for set, interface and memory,
  // and two for the detail. Reaching 8 requires that calls whose failure changes nothing were
  // swept as well.
  EXPECT_GE(injected, 8);
}

}  // namespace
}  // namespace vexa
