/*
 * Turns the inventory of one search into the recording's JSON text. WriteRecording goes through
 * the interfaces in inventory order, finds the write made to each by member index, and has
 * EntryValue build an object whose fields depend on how far the interface was examined and opened.
 * The outer document is put together by hand so that an entry stands on a line of its own, while
 * the JSON library does the quoting inside the entries. Nothing is kept between calls.
 */
#include "device/sim/DeviceRecording.h"

#include <map>
#include <string>

#include "device/HidPlatform.h"
#include "device/HidrawPath.h"
#include "device/InterfaceEnumeration.h"
#include "device/Recorder.h"
#include "device/TextEncoding.h"
#include "device/sim/DeviceRecordingFormat.h"

namespace vexa::sim {
namespace {

using namespace recording;

// A path that is not UTF-8 cannot be a JSON string; its bytes keep it exact.
OrderedJson PathValue(const std::string& path) {
  if (IsValidUtf8(path)) return path;
  OrderedJson bytes = OrderedJson::array();
  // A plain char may be signed: byte 0xE9 has to be written as 233, not as -23.
  for (char byte : path) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

OrderedJson OpenValue(const InventoryInterface& entry) {
  using Open = InventoryInterface::Open;
  if (entry.open == Open::Ok) return "free";
  if (entry.open == Open::NotRecorder) return "not-recorder";
  // An interface in use is recorded by the word alone; its platform code is dropped.
  if (entry.openFailure == OpenFailure::InUse) return "held";
  const char* failure = entry.openFailure == OpenFailure::Refused ? "refused"
                        : entry.openFailure == OpenFailure::Gone  ? "gone"
                                                                  : "other";
  // A missing, zero or negative code becomes kErrorGenFailure, so that a failed open still names
  // an error.
  const std::int64_t code = entry.openError && entry.openError->code > 0 ? entry.openError->code : kErrorGenFailure;
  return OrderedJson{{"error", code}, {"failure", failure}};
}

OrderedJson UnitsValue(const std::u16string& serial) {
  OrderedJson units = OrderedJson::array();
  for (char16_t unit : serial) units.push_back(static_cast<unsigned>(unit));
  return units;
}

OrderedJson WriteValue(const RecordedWrite& write) {
  // The first name stands only when no row of the table matches.
  std::string_view name = kOutcomes[0].name;
  for (const OutcomeName& known : kOutcomes) {
    if (known.outcome == write.outcome) name = known.name;
  }
  return OrderedJson{{"outcome", name}, {"error", write.error}};
}

// "hidraw3" for an interface opened through /dev/hidraw3; empty for others.
std::string HidrawNodeOf(const InventoryInterface& entry) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is tried as a
  // name.
  const std::string name = entry.node.substr(entry.node.rfind('/') + 1);
  return HidrawNumberOfName(name) ? name : std::string();
}

// An interface the inventory never examined tells nothing beyond its ids.
bool RecordedInFull(const InventoryInterface& entry) {
  return entry.namesRecorder && entry.open != InventoryInterface::Open::NotTried &&
         entry.open != InventoryInterface::Open::NotExamined;
}

// The object keeps its fields in the order they are set here, which is the order they have in the
// document. `write` may be null; one given for an interface not recorded in full is left out.
OrderedJson EntryValue(const InventoryInterface& entry, const RecordedWrite* write) {
  OrderedJson value = OrderedJson::object();
  value["index"] = entry.memberIndex;
  value["vendor_id"] = UsbIdText(entry.vendorId);
  value["product_id"] = UsbIdText(entry.productId);
  if (!RecordedInFull(entry)) return value;
  value["path"] = PathValue(entry.path);
  const std::string node = HidrawNodeOf(entry);
  if (!node.empty()) value["node"] = node;
  // A path that is no Windows path carries no interface marker.
  if (!PathNamesRecorder(entry.path) && entry.interfaceNumber >= 0) value["interface"] = entry.interfaceNumber;
  if (!entry.port.empty()) value["port"] = entry.port;
  value["open"] = OpenValue(entry);
  if (entry.open == InventoryInterface::Open::Ok) {
    // Null says the serial number could not be read, which an empty array would not.
    value["serial"] = entry.serial ? UnitsValue(*entry.serial) : OrderedJson(nullptr);
    if (entry.reportLengths) {
      value["input_report_length"] = entry.reportLengths->input;
      value["output_report_length"] = entry.reportLengths->output;
    } else {
      value["capabilities"] = "failed";
    }
  }
  if (write != nullptr) value["write"] = WriteValue(*write);
  return value;
}

}  // namespace

std::string WriteRecording(const Inventory& inventory, const std::map<std::uint32_t, RecordedWrite>& writes) {
  std::string document = "{\n  \"format\": \"" + std::string(kFormat) +
                         "\",\n  \"version\": " + std::to_string(kVersion) + ",\n  \"interfaces\": [";
  const char* separator = "\n    ";
  for (const InventoryInterface& entry : inventory.interfaces) {
    const auto write = writes.find(entry.memberIndex);
    document += separator;
    // Indent -1 keeps the entry on one line, and the last argument escapes everything outside
    // ASCII.
    document += EntryValue(entry, write == writes.end() ? nullptr : &write->second).dump(-1, ' ', true);
    separator = ",\n    ";
  }
  document += inventory.interfaces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return document;
}

}  // namespace vexa::sim
