// Report descriptors as a device's sysfs node gives them. The parser reads
// only inside the descriptor (the sanitizers watch), its answer depends on
// the bytes alone, and a descriptor it accepts is whole: one more close is
// unbalanced, and an empty collection after it changes no length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/linux/ReportDescriptor.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using vexa::fuzz::Require;
using vexa::hidraw::ComputeReportLengths;

// The descriptor with more bytes after it, in a block of exactly that size.
auto Followed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> tail) {
  std::vector<std::uint8_t> longer(data, data + size);
  longer.insert(longer.end(), tail.begin(), tail.end());
  auto exact = std::make_unique<std::uint8_t[]>(longer.size());
  std::copy(longer.begin(), longer.end(), exact.get());
  return ComputeReportLengths(exact.get(), longer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lengths = ComputeReportLengths(data, size);
  Require(ComputeReportLengths(data, size) == lengths, "the answer depends on the bytes alone");
  if (!lengths) return 0;
  Require(size > 0, "an empty descriptor has no collection");
  Require(!Followed(data, size, {0xC0}).has_value(), "an accepted descriptor closes every collection");
  Require(Followed(data, size, {0xA1, 0x01, 0xC0}) == lengths, "an empty collection changes no length");
  return 0;
}
