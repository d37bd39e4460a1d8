#pragma once
// The seed a fuzz test draws from: the test's own fixed one, or the one in
// VEXA_FUZZ_SEED (decimal, or hex with 0x) to replay a run another machine
// reported. A fuzz test runs a fixed number of times, never "as many as fit
// in N seconds", so that what it covers does not depend on the machine's
// load; how fast it goes belongs in the benchmark.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vexa::testing {

inline constexpr const char* kFuzzSeedVariable = "VEXA_FUZZ_SEED";

// nullopt when VEXA_FUZZ_SEED is set to anything but a 32-bit number: a
// replay must never quietly run another seed.
inline std::optional<std::uint32_t> FuzzSeed(std::uint32_t fixed) {
  const char* text = std::getenv(kFuzzSeedVariable);
  if (text == nullptr || *text == '\0') return fixed;
  if (*text == '-' || *text == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

inline std::string FuzzSeedText(std::uint32_t seed) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(seed));
  return text;
}

// Where a failure happened, in the words that replay it.
inline std::string FuzzPlace(std::uint32_t seed, int run) {
  return "run " + std::to_string(run) + " of seed " + FuzzSeedText(seed) + " (replay: " + kFuzzSeedVariable + "=" +
         FuzzSeedText(seed) + ")";
}

// Says which seed a run draws from, on the output and in the test's
// results, so that a failure can be replayed with VEXA_FUZZ_SEED.
inline void AnnounceFuzzRun(std::uint32_t seed, int runs) {
  std::printf("fuzz seed %s, %d runs\n", FuzzSeedText(seed).c_str(), runs);
  ::testing::Test::RecordProperty("seed", FuzzSeedText(seed));
}

}  // namespace vexa::testing
