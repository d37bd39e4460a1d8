// Recordings (--record files) as --simulate=@FILE reads them back: files a
// user may have edited, cut short or taken from elsewhere. The reader's
// answer depends on the bytes alone, a refusal is fit for a terminal and
// names the file, and an accepted set is bounded and replays: its replay
// records a set that replays the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/SeamInventory.h"
#include "device/RecorderInventory.h"
#include "device/SerialNumber.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace vexa::sim;
using vexa::fuzz::Require;

const std::string kSource = "fuzz.json";

bool Bounded(const SimInterface& device) {
  return device.serial.size() <= vexa::kFullSerialUnits && device.serial.find(u'\0') == std::u16string::npos &&
         device.path.size() <= kMaxRecordedPathBytes && device.path.find('\0') == std::string::npos;
}

// What the replay of an accepted set records.
std::string RecordReplay(std::vector<SimInterface> interfaces) {
  SimHidBus bus(std::move(interfaces));
  return WriteRecording(vexa::testing::TakeSeamInventory(bus), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document = vexa::fuzz::AsText(data, size);
  const SimSetParse parsed = ParseRecording(document, kSource);
  const SimSetParse again = ParseRecording(document, kSource);
  Require(again.ok == parsed.ok && again.error == parsed.error && again.interfaces.size() == parsed.interfaces.size(),
          "the answer depends on the bytes alone");
  if (!parsed.ok) {
    Require(parsed.interfaces.empty(), "a refused recording gives no interface");
    Require(parsed.error.starts_with(kSource + ": "), "a refusal names the file");
    Require(vexa::fuzz::TerminalSafe(parsed.error), "a refusal is fit for a terminal");
    return 0;
  }
  Require(parsed.error.empty(), "an accepted recording has no refusal");
  for (const SimInterface& device : parsed.interfaces) Require(Bounded(device), "an accepted interface is bounded");

  const std::string replayed = RecordReplay(parsed.interfaces);
  const SimSetParse reread = ParseRecording(replayed, kSource);
  Require(reread.ok, "the replay's recording is read back");
  Require(reread.interfaces.size() == parsed.interfaces.size(), "the replay keeps every interface");
  Require(RecordReplay(reread.interfaces) == replayed, "the replay's recording replays the same");
  return 0;
}
