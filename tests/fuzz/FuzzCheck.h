#pragma once
// What a harness requires of a parser's answer. A broken rule aborts, so that
// libFuzzer keeps the input as a crash, and the replay of the corpus and the
// fixed-seed tests that feed the harness fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vexa::fuzz {

// Where the input under test came from (a file of the corpus, or a fixed-seed
// test's run and seed), for the message of a broken rule; empty under
// libFuzzer, which names the input itself.
inline std::string& InputPlace() {
  static std::string place;
  return place;
}

inline void Require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "fuzz harness: broken rule: %s%s%s\n", rule,
               InputPlace().empty() ? "" : ", input: ", InputPlace().c_str());
  std::abort();
}

// Runs the harness on `bytes` from `place`, in a heap block of exactly their
// size, as libFuzzer gives them, so that AddressSanitizer sees a read one
// past the end.
inline void RunHarness(std::string_view bytes, std::string place) {
  InputPlace() = std::move(place);
  auto exact = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
  std::copy(bytes.begin(), bytes.end(), exact.get());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  InputPlace().clear();
}

// Whether a terminal shows the text as it stands: printable ASCII only.
inline bool TerminalSafe(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// Whether text may reach a terminal as it stands: no control character
// (C0, DEL, C1 in UTF-8) but line ends (LF, and CR before one).
inline bool ShowsNoControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if ((byte < 0x20 && !lineEnd) || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vexa::fuzz
