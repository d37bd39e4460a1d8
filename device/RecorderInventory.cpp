#include "device/RecorderInventory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "device/DeviceOpen.h"
#include "device/HidrawPath.h"
#include "device/InterfaceEnumeration.h"
#include "device/PreparsedGuard.h"
#include "device/Recorder.h"
#include "device/ScopedHandle.h"
#include "device/SerialNumber.h"

namespace vexa {
namespace {

// Far more than any machine presents; only bounds a platform that never ends.
constexpr std::uint32_t kMaxInterfaces = 1u << 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<HidCapabilities> ReadReportLengths(HidPlatform& hid, PlatformHandle device) {
  PreparsedGuard preparsed(hid, device);
  if (!preparsed.obtained()) return std::nullopt;
  HidCapabilities caps;
  if (hid.GetCapabilities(preparsed.get(), caps) != kHidStatusSuccess) return std::nullopt;
  return caps;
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

// Opens shared, as the lookup's open does, but tells an interface whose
// attributes cannot be read from one whose attributes name another device.
void Examine(HidPlatform& hid, InventoryInterface& entry) {
  // A failure that names no code still counts as one.
  const auto failed = [&] {
    entry.open = InventoryInterface::Open::Failed;
    const std::uint32_t code = hid.LastError();
    entry.openError = code != kErrorSuccess ? code : kErrorGenFailure;
  };
  ScopedHandle device(hid, hid.OpenDevice(entry.path.c_str(), ShareMode::Shared));
  if (!device.valid()) return failed();
  HidAttributes attributes;
  attributes.size = sizeof attributes;
  if (!hid.GetAttributes(device.get(), attributes)) return failed();
  if (attributes.vendorId != RecorderVendorId || attributes.productId != RecorderProductId) {
    entry.open = InventoryInterface::Open::NotRecorder;
    return;
  }
  entry.open = InventoryInterface::Open::Ok;
  std::u16string serial;
  if (ReadFullSerial(hid, device.get(), serial)) entry.serial = std::move(serial);
  entry.reportLengths = ReadReportLengths(hid, device.get());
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
  for (std::size_t i = 0; i < inventory.interfaces.size(); ++i) {
    const InventoryInterface& entry = inventory.interfaces[i];
    if (!entry.Usable()) continue;
    if (entry.interfaceNumber < 0) {
      inventory.recorders.push_back({*entry.serial, {i}, entry.port});
      continue;
    }
    MarkedRecorders& group = groups[GroupKey{*entry.serial, entry.port}];
    inventory.recorders[RecorderForMarked(inventory, group, entry)].interfaces.push_back(i);
  }
}

// A port that could not be shown safely, or that could pass for another, is
// no port: the recorder is then told apart by its interfaces alone.
std::string KeptPortAt(InterfaceEnumeration& interfaces, std::uint32_t index) {
  std::string port = interfaces.PortAt(index, kMaxPortBytes);
  return IsKeptPort(port) ? port : std::string();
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

std::string HidrawNodeOfPath(const std::string& path) {
  const auto number = HidrawNumberInPath(path);
  return number ? HidrawNodeName(*number) : std::string();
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

Inventory TakeInventory(HidPlatform& hid, const std::atomic<bool>* stop) {
  Inventory inventory;
  InterfaceEnumeration interfaces(hid);
  inventory.enumerated = interfaces.valid();
  for (std::uint32_t index = 0; interfaces.valid() && index < kMaxInterfaces; ++index) {
    if (stop != nullptr && stop->load()) {
      inventory.interrupted = true;
      break;
    }
    InventoryInterface entry;
    entry.memberIndex = index;
    const InterfaceEnumeration::Member member = interfaces.At(index, entry.path);
    if (member == InterfaceEnumeration::Member::End) break;
    entry.namesRecorder = member == InterfaceEnumeration::Member::Path && PathNamesRecorder(entry.path);
    entry.interfaceNumber = InterfaceNumberOfPath(entry.path);
    IdsOfPath(entry.path, entry.pathVendorId, entry.pathProductId);
    if (entry.namesRecorder) {
      entry.port = KeptPortAt(interfaces, index);
      Examine(hid, entry);
    }
    inventory.interfaces.push_back(std::move(entry));
  }
  CountRecorders(inventory);
  return inventory;
}

std::vector<std::size_t> InterfacesTakingReport(const Inventory& inventory, const InventoryRecorder& recorder,
                                                std::size_t reportBytes) {
  std::vector<std::size_t> taking;
  for (std::size_t index : recorder.interfaces) {
    const auto& lengths = inventory.interfaces[index].reportLengths;
    if (lengths && lengths->outputReportByteLength >= reportBytes) taking.push_back(index);
  }
  return taking.empty() ? recorder.interfaces : taking;
}

InventoryClaim ClaimInventoryRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                                      std::size_t reportBytes) {
  InventoryClaim claim;
  InventoryConnect& result = claim.connect;
  for (std::size_t index : InterfacesTakingReport(inventory, recorder, reportBytes)) {
    const InventoryInterface& entry = inventory.interfaces[index];
    std::uint32_t lastError = 0;
    ScopedHandle device(hid, OpenRecorderPathExclusively(hid, entry.path.c_str(), lastError));
    if (!device.valid()) {
      if (lastError == kErrorSharingViolation)
        result = {TransferStatus::InUse, lastError, 0};
      else if (result.status != TransferStatus::InUse && lastError != kErrorSuccess)
        result.platformError = lastError;
      continue;
    }
    // Another recorder may have taken this path since the search.
    std::u16string serial;
    if (!ReadFullSerial(hid, device.get(), serial) || serial != recorder.serial) continue;
    claim.connect = {TransferStatus::Ok, 0, index};
    claim.handle = device.release();
    return claim;
  }
  return claim;
}

InventoryConnect ConnectInventoryRecorder(HidPlatform& hid, HidConnection& connection, const Inventory& inventory,
                                          const InventoryRecorder& recorder, std::size_t reportBytes) {
  if (connection.isOpen != 0) return {TransferStatus::InUse, 0, 0};
  const InventoryClaim claim = ClaimInventoryRecorder(hid, inventory, recorder, reportBytes);
  if (claim.connect.status != TransferStatus::Ok) return claim.connect;
  const TransferStatus status = ConnectOpenedInterface(hid, connection, claim.handle);
  return {status, status == TransferStatus::Ok ? 0 : hid.LastError(), claim.connect.interfaceIndex};
}

}  // namespace vexa
