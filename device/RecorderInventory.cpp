#include "device/RecorderInventory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "device/Recorder.h"

namespace vexa {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int HexValue(const std::string& text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string Lower(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

InventoryInterface::Open OpenOf(const HidInterfaceFacts& facts) {
  if (!facts.recorderInterface) return InventoryInterface::Open::NotTried;
  if (facts.notExamined) return InventoryInterface::Open::NotExamined;
  if (facts.openFailure != OpenFailure::None) return InventoryInterface::Open::Failed;
  return facts.idsDisagree ? InventoryInterface::Open::NotRecorder : InventoryInterface::Open::Ok;
}

// A port that could not be shown safely, or that could pass for another, is
// no port: the recorder is then told apart by its interfaces alone.
InventoryInterface EntryOf(std::uint32_t index, HidInterfaceFacts facts) {
  InventoryInterface entry;
  entry.memberIndex = index;
  entry.namesRecorder = facts.recorderInterface;
  entry.open = OpenOf(facts);
  entry.openFailure = facts.openFailure;
  entry.openError = std::move(facts.openError);
  if (entry.open == InventoryInterface::Open::Ok) {
    entry.serial = std::move(facts.serial);
    entry.reportLengths = facts.reportLengths;
  }
  entry.interfaceNumber = facts.interfaceNumber;
  if (entry.namesRecorder && IsKeptPort(facts.port)) entry.port = std::move(facts.port);
  entry.usbDevice = std::move(facts.usbDevice);
  entry.vendorId = facts.vendorId;
  entry.productId = facts.productId;
  entry.path = std::move(facts.path);
  entry.node = std::move(facts.node);
  return entry;
}

// Interfaces that may belong to one recorder: one serial number, one port.
struct GroupKey {
  std::u16string serial;
  std::string port;
  bool operator<(const GroupKey& other) const {
    return serial != other.serial ? serial < other.serial : port < other.port;
  }
};

// A group's recorders with markers, and how often each marker was met in it.
struct MarkedRecorders {
  std::vector<std::size_t> recorders;   // into Inventory::recorders, in the order made
  std::map<int, std::size_t> timesMet;  // marker -> interfaces met with it so far
};

// The recorder the interface at `index` belongs to: the Nth interface met
// with one marker in a group goes to the group's Nth recorder with markers,
// made when first needed, so that recorders stand in the order first met.
std::size_t RecorderForMarked(Inventory& inventory, MarkedRecorders& group, const InventoryInterface& entry) {
  const std::size_t nth = group.timesMet[entry.interfaceNumber]++;
  if (nth == group.recorders.size()) {
    group.recorders.push_back(inventory.recorders.size());
    inventory.recorders.push_back({*entry.serial, {}, entry.port});
  }
  return group.recorders[nth];
}

// Every usable interface, in enumeration order, is given to a recorder; the
// groups are looked up, not searched, so that many interfaces cost no more
// than their number.
void CountRecorders(Inventory& inventory) {
  std::map<GroupKey, MarkedRecorders> groups;
  std::map<std::string, std::size_t> byUsbDevice;  // the recorder each USB device is
  for (std::size_t i = 0; i < inventory.interfaces.size(); ++i) {
    const InventoryInterface& entry = inventory.interfaces[i];
    if (!entry.Usable()) continue;
    if (!entry.usbDevice.empty()) {
      const auto [at, added] = byUsbDevice.emplace(entry.usbDevice, inventory.recorders.size());
      if (added) inventory.recorders.push_back({*entry.serial, {}, entry.port, entry.usbDevice});
      inventory.recorders[at->second].interfaces.push_back(i);
      continue;
    }
    if (entry.interfaceNumber < 0) {
      inventory.recorders.push_back({*entry.serial, {i}, entry.port});
      continue;
    }
    MarkedRecorders& group = groups[GroupKey{*entry.serial, entry.port}];
    inventory.recorders[RecorderForMarked(inventory, group, entry)].interfaces.push_back(i);
  }
}

}  // namespace

int InterfaceNumberOfPath(const std::string& path) {
  const std::string lower = Lower(path);
  const std::size_t at = lower.find("&mi_");
  return at == std::string::npos ? -1 : HexValue(lower, at + 4, 2);
}

bool IdsOfPath(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) {
  const std::string lower = Lower(path);
  const std::size_t at = lower.find("vid_");
  constexpr std::size_t kIdsLength = 17;  // "vid_XXXX&pid_XXXX"
  if (at == std::string::npos || at + kIdsLength > lower.size() || lower.compare(at + 8, 5, "&pid_") != 0) {
    return false;
  }
  const int vendor = HexValue(lower, at + 4, 4);
  const int product = HexValue(lower, at + 13, 4);
  if (vendor < 0 || product < 0) return false;
  vendorId = static_cast<std::uint16_t>(vendor);
  productId = static_cast<std::uint16_t>(product);
  return true;
}

std::string UsbIdText(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

const InventoryRecorder* Inventory::Find(const std::u16string& serial) const {
  for (const InventoryRecorder& recorder : recorders) {
    if (recorder.serial == serial) return &recorder;
  }
  return nullptr;
}

std::vector<const InventoryRecorder*> Inventory::FindAll(const std::u16string& serial) const {
  std::vector<const InventoryRecorder*> found;
  for (const InventoryRecorder& recorder : recorders) {
    if (recorder.serial == serial) found.push_back(&recorder);
  }
  return found;
}

std::vector<const InventoryRecorder*> Inventory::FindByPort(const std::string& port) const {
  std::vector<const InventoryRecorder*> found;
  if (port.empty()) return found;
  for (const InventoryRecorder& recorder : recorders) {
    if (recorder.port == port) found.push_back(&recorder);
  }
  return found;
}

bool IsKeptPort(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortBytes) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c > ' ' && c <= '~'; });
}

Inventory TakeInventory(HidDevices& devices, const std::atomic<bool>* stop, const PortChoice& examined) {
  return InventoryOf(devices.Enumerate(stop, examined));
}

Inventory InventoryOf(HidEnumeration enumeration) {
  Inventory inventory;
  inventory.enumerated = enumeration.listed;
  inventory.interrupted = enumeration.interrupted;
  inventory.interfaces.reserve(enumeration.interfaces.size());
  for (HidInterfaceFacts& facts : enumeration.interfaces) {
    const auto index = static_cast<std::uint32_t>(inventory.interfaces.size());
    inventory.interfaces.push_back(EntryOf(index, std::move(facts)));
  }
  CountRecorders(inventory);
  return inventory;
}

std::vector<std::size_t> InterfacesTakingReport(const Inventory& inventory, const InventoryRecorder& recorder,
                                                std::size_t reportBytes) {
  std::vector<std::size_t> taking;
  for (std::size_t index : recorder.interfaces) {
    const auto& lengths = inventory.interfaces[index].reportLengths;
    if (lengths && lengths->output >= reportBytes) taking.push_back(index);
  }
  return taking.empty() ? recorder.interfaces : taking;
}

// A hold is the most telling failure: the recorder is there, only busy.
InventoryClaim ClaimInventoryRecorder(HidDevices& devices, const Inventory& inventory,
                                      const InventoryRecorder& recorder, std::size_t reportBytes) {
  InventoryClaim claim;
  for (std::size_t index : InterfacesTakingReport(inventory, recorder, reportBytes)) {
    const InventoryInterface& entry = inventory.interfaces[index];
    HidInterfaceFacts facts;
    facts.path = entry.path;
    facts.node = entry.node;
    facts.vendorId = entry.vendorId;
    facts.productId = entry.productId;
    facts.interfaceNumber = entry.interfaceNumber;
    facts.usbDevice = entry.usbDevice;
    facts.port = entry.port;
    HidOpenResult opened = devices.OpenExclusive(facts);
    if (!opened.device) {
      if (claim.failure != OpenFailure::InUse && (opened.error || opened.failure == OpenFailure::InUse)) {
        claim.failure = opened.failure;
        claim.error = std::move(opened.error);
      }
      continue;
    }
    // Another recorder may have taken this path since the search.
    if (opened.serial != recorder.serial) continue;
    claim.device = std::move(opened.device);
    claim.interfaceIndex = index;
    claim.failure = OpenFailure::None;
    claim.error.reset();
    return claim;
  }
  return claim;
}

}  // namespace vexa
