/*
 * Builds the JSON values for listings, attempts, causes and diagnoses from the inventory and
 * attempt structures. The functions share no state and nest into each other: ListingJson and
 * DiagnosisJson use PortJson, AttemptJson takes in CauseJson and StageTimesJson, and
 * PlatformErrorJson is the base that causes and failed opens add their own keys to. Serial numbers
 * go through JsonText, and paths, nodes and platform words through JsonSafe, because a device or
 * the system may report text that is not valid UTF-8.
 */
#include "cli/JsonForms.h"

#include "cli/DeviceText.h"
#include "cli/ErrorWords.h"
#include "device/Recorder.h"

namespace vexa::cli {
namespace {

// The value's type tells the cases apart: null when no open was tried, a plain string for "ok" and
// for an interface not examined, an object when something went wrong. Failed leaves the switch,
// and its object is built below.
Json OpenJson(const InventoryInterface& entry) {
  switch (entry.open) {
    case InventoryInterface::Open::NotTried: return nullptr;
    case InventoryInterface::Open::NotExamined: return "not examined (another station's port)";
    case InventoryInterface::Open::Ok: return "ok";
    case InventoryInterface::Open::NotRecorder:
      return Json{{"code", nullptr}, {"message", "opened, but its attributes name another device"}};
    case InventoryInterface::Open::Failed: break;
  }
  // Without a platform error, code, name and text are null, and the message still says what the
  // open met.
  Json open = PlatformErrorJson(entry.openError);
  open["message"] = OpenStateWords(entry.openFailure);
  return open;
}

// Null means the lengths are not known, which differs from a length of 0.
Json LengthJson(const InventoryInterface& entry, bool input) {
  if (!entry.reportLengths) return nullptr;
  return input ? entry.reportLengths->input : entry.reportLengths->output;
}

}  // namespace

const char* OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Programmed: return "programmed";
    case UpdateOutcome::ConnectFailed: return "connect-failed";
    case UpdateOutcome::WriteFailed: return "write-failed";
    case UpdateOutcome::NotRun: break;
  }
  return "not-found";
}

// A late programming outranks the outcome: with programmedLate set, even an outcome of WriteFailed
// is written as "programmed-late".
const char* ResultName(const AttemptResult& result) {
  return result.programmedLate ? "programmed-late" : OutcomeName(result.outcome);
}

// Keeps the inventory's order and its duplicates, so that entry i here is the same recorder as
// entry i of "recorders" in ListingJson.
std::vector<std::string> JsonSerials(const Inventory& inventory) {
  std::vector<std::string> serials;
  for (const InventoryRecorder& recorder : inventory.recorders) serials.push_back(JsonText(recorder.serial));
  return serials;
}

Json PortJson(const std::string& port) { return port.empty() ? Json(nullptr) : Json(port); }

// A search's result as list and watch write it: the serial numbers, and each
// recorder with its port, which tells recorders of one serial number apart.
Json ListingJson(const Inventory& inventory) {
  Json recorders = Json::array();
  for (const InventoryRecorder& recorder : inventory.recorders) {
    recorders.push_back(Json{{"serial", JsonText(recorder.serial)}, {"port", PortJson(recorder.port)}});
  }
  return Json{{"count", inventory.recorders.size()}, {"serials", JsonSerials(inventory)}, {"recorders", recorders}};
}

Json PlatformErrorJson(const std::optional<PlatformError>& error) {
  if (!error) return Json{{"code", nullptr}, {"name", nullptr}, {"text", nullptr}};
  return Json{{"code", error->code},
              {"name", error->name.empty() ? Json(nullptr) : Json(JsonSafe(error->name))},
              {"text", error->text.empty() ? Json(nullptr) : Json(JsonSafe(error->text))}};
}

Json CauseJson(const AttemptCause& cause) {
  Json json = PlatformErrorJson(cause.platform);
  json["stage"] = cause.stage;
  json["status"] = static_cast<int>(cause.status);
  json["message"] = cause.message;
  return json;
}

// Port, error and ms are left out when there is nothing to tell, where a listing writes a null
// port instead.
Json AttemptJson(const AttemptResult& result) {
  Json attempt{{"result", ResultName(result)}, {"serial", JsonText(result.serial)}};
  if (!result.port.empty()) attempt["port"] = result.port;
  if (result.cause) attempt["error"] = CauseJson(*result.cause);
  if (const Json times = StageTimesJson(result.times); !times.empty()) attempt["ms"] = times;
  return attempt;
}

// Presence decides, not the value: a stage that took 0 ms is written, and one that was not taken
// has no key. With no stage taken the object is empty, and AttemptJson then drops "ms".
Json StageTimesJson(const StageTimes& times) {
  Json json = Json::object();
  if (times.search) json["search"] = *times.search;
  if (times.wait) json["wait"] = *times.wait;
  if (times.connect) json["connect"] = *times.connect;
  if (times.write) json["write"] = *times.write;
  return json;
}

Json DiagnosisJson(const Inventory& inventory, const Assessment& assessment) {
  Json interfaces = Json::array();
  for (const InventoryInterface& entry : inventory.interfaces) {
    Json item{{"index", entry.memberIndex}, {"path", JsonSafe(entry.path)}};
    if (!entry.node.empty()) item["node"] = JsonSafe(entry.node);
    item["vendor_id"] = UsbIdText(entry.vendorId);
    item["product_id"] = UsbIdText(entry.productId);
    item["recorder"] = entry.namesRecorder;
    // Decided by the position in the enumeration alone, whatever the open met.
    item["examined"] = entry.memberIndex < kDialogExaminedInterfaces;
    item["open"] = OpenJson(entry);
    item["serial"] = entry.serial ? Json(JsonText(*entry.serial)) : Json(nullptr);
    item["port"] = PortJson(entry.port);
    item["input_report_length"] = LengthJson(entry, true);
    item["output_report_length"] = LengthJson(entry, false);
    interfaces.push_back(std::move(item));
  }
  return Json{{"interfaces", interfaces},
              {"recorders", assessment.recorders},
              {"verdict", VerdictName(assessment.verdict)},
              {"hint", assessment.hint ? Json(*assessment.hint) : Json(nullptr)}};
}

}  // namespace vexa::cli
