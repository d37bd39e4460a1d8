// Simulated sets as --simulate=SET and the demo program read them. The
// parser's answer depends on the text alone; an accepted set has one
// interface per item; a refusal names the item and the field.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/sim/SimDeviceSet.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexa::fuzz::Require;
  const std::string_view set = vexa::fuzz::AsText(data, size);
  const vexa::sim::SimSetParse parsed = vexa::sim::ParseSimulatedSet(set);
  const vexa::sim::SimSetParse again = vexa::sim::ParseSimulatedSet(set);
  Require(again.ok == parsed.ok && again.error == parsed.error && again.interfaces.size() == parsed.interfaces.size(),
          "the answer depends on the text alone");
  if (!parsed.ok) {
    Require(parsed.interfaces.empty(), "a refused set gives no interface");
    Require(parsed.error.starts_with("simulated set, item "), "a refusal names the item");
    return 0;
  }
  Require(parsed.error.empty(), "an accepted set has no refusal");
  Require(parsed.interfaces.size() == static_cast<std::size_t>(std::count(set.begin(), set.end(), ';')) + 1,
          "one interface per item");
  return 0;
}
