// Random and mutated report descriptors a fixed number of times, from a
// fixed seed (VEXA_FUZZ_SEED replays another), each given to the descriptor
// harness (tests/fuzz/ReportDescriptorFuzzer.cpp), whose rules must hold for
// it. A broken rule aborts the test, naming the run and the seed; in the
// sanitizer build so does any read outside the descriptor or undefined
// arithmetic.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "device/linux/ReportDescriptor.h"
#include "tests/support/ReportDescriptors.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/FuzzSeed.h"

namespace vexa::hidraw {
namespace {

using namespace testing_hidraw;

constexpr std::uint32_t kSeed = 0x7E5A2011;
// Fixed: what the test covers must not depend on how fast the machine is.
constexpr int kRuns = 200000;

std::vector<Bytes> Seeds() {
  return {
      RecorderDescriptor(),
      VendorReports(64, 64),
      VendorReports(8, 0, 2),
      Descriptor({UsagePage(1),
                  Usage(6),
                  Collection(),
                  ReportId(1),
                  ReportSize(1),
                  ReportCount(8),
                  Input(),
                  Push(),
                  ReportId(2),
                  ReportSize(16),
                  ReportCount(3),
                  Output(),
                  Pop(),
                  Output(kConstant),
                  OpenDelimiter(),
                  Usage(1),
                  CloseDelimiter(),
                  Collection(2),
                  Feature(),
                  EndCollection(),
                  LongItem(0xF1, Bytes{1, 2, 3}),
                  EndCollection()}),
  };
}

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  Bytes Next(const std::vector<Bytes>& seeds) {
    if (Pick(3) == 0) return RandomBytes(Pick(48));
    Bytes descriptor = seeds[Pick(seeds.size())];
    const std::size_t edits = 1 + Pick(4);
    for (std::size_t i = 0; i < edits; ++i) Edit(descriptor, seeds);
    return descriptor;
  }

 private:
  std::size_t Pick(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(random_()); }

  Bytes RandomBytes(std::size_t size) {
    Bytes bytes(size);
    for (auto& byte : bytes) byte = Byte();
    return bytes;
  }

  void Edit(Bytes& descriptor, const std::vector<Bytes>& seeds) {
    const std::size_t at = Pick(descriptor.size() + 1);
    switch (Pick(6)) {
      case 0:  // overwrite a byte
        if (at < descriptor.size()) descriptor[at] = Byte();
        break;
      case 1:  // insert a byte
        descriptor.insert(descriptor.begin() + static_cast<std::ptrdiff_t>(at), Byte());
        break;
      case 2:  // cut the tail off
        descriptor.resize(at);
        break;
      case 3:  // drop a byte
        if (at < descriptor.size()) descriptor.erase(descriptor.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 4: {  // splice in part of another seed
        const Bytes& other = seeds[Pick(seeds.size())];
        const std::size_t from = Pick(other.size());
        const std::size_t count = Pick(other.size() - from + 1);
        descriptor.insert(descriptor.begin() + static_cast<std::ptrdiff_t>(at),
                          other.begin() + static_cast<std::ptrdiff_t>(from),
                          other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
      }
      default:  // an extreme value where sizes and counts live
        if (at < descriptor.size()) descriptor[at] = Pick(2) == 0 ? 0xFF : 0x00;
        break;
    }
  }

  std::mt19937 random_;
};

TEST(ReportDescriptorFuzz, RandomAndMutatedDescriptorsNeverBreakTheParser) {
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& seed : seeds) ASSERT_TRUE(ComputeReportLengths(seed.data(), seed.size()).has_value());

  const std::optional<std::uint32_t> randomSeed = vexa::testing::FuzzSeed(kSeed);
  ASSERT_TRUE(randomSeed.has_value()) << vexa::testing::kFuzzSeedVariable << " must be a 32-bit number";
  vexa::testing::AnnounceFuzzRun(*randomSeed, kRuns);
  const auto at = [&](int run) { return vexa::testing::FuzzPlace(*randomSeed, run); };

  Mutator mutator(*randomSeed);
  int runs = 0;
  int parsed = 0;
  for (; runs < kRuns; ++runs) {
    const Bytes descriptor = mutator.Next(seeds);
    vexa::fuzz::RunHarness({reinterpret_cast<const char*>(descriptor.data()), descriptor.size()}, at(runs));
    if (ComputeReportLengths(descriptor.data(), descriptor.size())) ++parsed;
  }

  // Both answers among the runs, or the generator tested nothing.
  EXPECT_GT(parsed, runs / 100) << at(runs);
  EXPECT_LT(parsed, runs - runs / 100) << at(runs);
  RecordProperty("runs", runs);
  RecordProperty("parsed", parsed);
}

}  // namespace
}  // namespace vexa::hidraw
