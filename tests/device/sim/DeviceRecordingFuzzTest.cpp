// Random and mutated recordings a fixed number of times, from a fixed seed
// (VEXA_FUZZ_SEED replays another), each given to the recording harness
// (tests/fuzz/DeviceRecordingFuzzer.cpp), whose rules must hold for it: the
// same answer for the same bytes, refusals a terminal can show, and whatever
// the reader accepts bounded and replayable. A broken rule aborts the test,
// naming the run and the seed; in the sanitizer build so does any read
// outside the document or undefined arithmetic.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/SeamInventory.h"
#include "device/RecorderInventory.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/FuzzSeed.h"
#include "tests/support/SimRecorders.h"

namespace vexa::sim {
namespace {

using namespace testing_sim;

constexpr std::uint32_t kSeed = 0x7E5A2011;
// Fixed: what the test covers must not depend on how fast the machine is.
constexpr int kRuns = 3000;
const std::string kSource = "fuzz.json";

Inventory InventoryOf(std::vector<SimInterface> interfaces) {
  SimHidBus bus(std::move(interfaces));
  return vexa::testing::TakeSeamInventory(bus);
}

std::vector<std::string> Seeds() {
  SimInterface noCaps = Recorder(u"C3", 2);
  noCaps.capabilitiesFail = true;
  SimInterface refused = Recorder(u"E5");
  refused.openError = kErrorAccessDenied;
  SimInterface linuxPath = Recorder(u"LX");
  linuxPath.path = "\\\\?\\hid#vid_11b7&pid_2011&mi_01#hidraw7#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  SimInterface bytePath = Recorder(u"B8");
  bytePath.path = "\\\\?\\hid#vid_11b7&pid_2011#\xFF\xFE#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::u16string wide = u"W\u00E9";
  wide += {char16_t(0x01), char16_t(0xD800), char16_t(0xFFFF)};
  const Inventory every =
      InventoryOf({Recorder(u"A1", 0), Recorder(u"A1", 1), SerialLess(), SerialUnreadable(Recorder(u"X")),
                   Recorder(wide), HeldBy(Hold::Exclusive, Recorder(u"H1")), refused, noCaps,
                   OtherProductOnRecorderPath(u"NR"), Keyboard(), linuxPath, bytePath});
  return {
      WriteRecording(every,
                     {{0, {RecordedWrite::Outcome::TimedOut, 1460}}, {1, {RecordedWrite::Outcome::Refused, 87}}}),
      WriteRecording(InventoryOf({Recorder(u"SIM0001")}), {{0, {RecordedWrite::Outcome::Completed, 0}}}),
      WriteRecording(InventoryOf({Keyboard(), Keyboard()}), {}),
      WriteRecording(Inventory{}, {}),
  };
}

// Pieces of the format and of JSON that make a mutation likely to reach
// the reader's rules rather than the parser's.
const std::vector<std::string> kTokens = {
    "[",
    "]",
    "{",
    "}",
    "\"",
    ",",
    ":",
    " ",
    "\n",
    "\\",
    "\\u0000",
    "\\ud800",
    "\\u001b",
    "-1",
    "0",
    "65535",
    "65536",
    "4294967295",
    "4294967296",
    "18446744073709551616",
    "1e999",
    "0.5",
    "null",
    "true",
    "\"free\"",
    "\"held\"",
    "\"not-recorder\"",
    "{\"error\":32}",
    "\"failed\"",
    "\"path\"",
    "\"serial\"",
    "\"node\"",
    "\"index\"",
    "\"write\"",
    "\"vid_11b7&pid_2011\"",
    "\"hidraw3\"",
    "[]",
    "{}",
    "\xFF",
    "\xC3\xA9",
    "\"version\":2",
};

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  std::string Next(const std::vector<std::string>& seeds) {
    if (Pick(8) == 0) return RandomBytes(Pick(64));
    std::string document = seeds[Pick(seeds.size())];
    const std::size_t edits = 1 + Pick(3);
    for (std::size_t i = 0; i < edits; ++i) Edit(document, seeds);
    return document;
  }

 private:
  std::size_t Pick(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }
  char Byte() { return static_cast<char>(random_()); }

  std::string RandomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = Byte();
    return bytes;
  }

  void Edit(std::string& document, const std::vector<std::string>& seeds) {
    const std::size_t at = Pick(document.size() + 1);
    switch (Pick(7)) {
      case 0:  // overwrite a byte
        if (at < document.size()) document[at] = Byte();
        break;
      case 1:  // insert a piece of the format
        document.insert(at, kTokens[Pick(kTokens.size())]);
        break;
      case 2:  // cut the tail off
        document.resize(at);
        break;
      case 3:  // drop a few bytes
        document.erase(at, 1 + Pick(8));
        break;
      case 4: {  // splice in part of another seed
        const std::string& other = seeds[Pick(seeds.size())];
        const std::size_t from = Pick(other.size());
        document.insert(at, other.substr(from, Pick(other.size() - from + 1)));
        break;
      }
      case 5: {  // a digit elsewhere, so that numbers change but stay numbers
        const std::size_t digit = document.find_first_of("0123456789", at);
        if (digit != std::string::npos) document[digit] = static_cast<char>('0' + Pick(10));
        break;
      }
      default:  // replace a token of the document by one of the format
        if (at < document.size()) document.replace(at, 1 + Pick(6), kTokens[Pick(kTokens.size())]);
        break;
    }
  }

  std::mt19937 random_;
};

TEST(DeviceRecordingFuzz, RandomAndMutatedRecordingsNeverBreakTheReader) {
  const std::vector<std::string> seeds = Seeds();
  for (const std::string& seed : seeds)
    ASSERT_TRUE(ParseRecording(seed, kSource).ok) << ParseRecording(seed, kSource).error;

  const std::optional<std::uint32_t> randomSeed = vexa::testing::FuzzSeed(kSeed);
  ASSERT_TRUE(randomSeed.has_value()) << vexa::testing::kFuzzSeedVariable << " must be a 32-bit number";
  vexa::testing::AnnounceFuzzRun(*randomSeed, kRuns);
  const auto at = [&](int run) { return vexa::testing::FuzzPlace(*randomSeed, run); };

  Mutator mutator(*randomSeed);
  int runs = 0;
  int accepted = 0;
  for (; runs < kRuns; ++runs) {
    const std::string document = mutator.Next(seeds);
    vexa::fuzz::RunHarness(document, at(runs));
    if (ParseRecording(document, kSource).ok) ++accepted;
  }

  // Both answers among the runs, or the generator tested nothing.
  EXPECT_GT(accepted, runs / 100) << at(runs);
  EXPECT_LT(accepted, runs - runs / 100) << at(runs);
  RecordProperty("runs", runs);
  RecordProperty("accepted", accepted);
}

}  // namespace
}  // namespace vexa::sim
