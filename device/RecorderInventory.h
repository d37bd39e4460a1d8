#pragma once
// The command line's own inventory of the recorders present: one
// enumeration of every HID interface, each recorder interface identified as
// the lookup and the open do, serial numbers read in full and kept as the
// devices reported them, every recorder listed. The dialog's scan, with its
// fixed walk, table and rules, stays as it is; where it is exact the two agree.
//
// Recorders: one per distinct serial number, in the order first met. Those
// without a serial number are counted by their interfaces: paths without an
// interface marker count one each; among paths with markers, each interface
// carrying the lowest marker number seen counts one (every recorder presents
// each of its interfaces once). Interfaces held by another program, that do
// not open, or whose serial number cannot be read make no recorder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/HidConnection.h"
#include "device/HidPlatform.h"
#include "device/TransferStatus.h"

namespace vexa {

// One present HID interface as the inventory saw it.
struct InventoryInterface {
  std::uint32_t memberIndex = 0;
  std::string path;  // empty when the platform could not give it
  // The path carries the recorder's ids; the shared open then checked them.
  bool namesRecorder = false;
  enum class Open { NotTried, Ok, Failed, NotRecorder } open = Open::NotTried;
  std::uint32_t openError = 0;             // the platform's code when the open failed
  std::optional<std::u16string> serial;    // as reported; none when it could not be read
  // The report lengths from the capabilities; none when they could not be read.
  std::optional<HidCapabilities> reportLengths;
  int interfaceNumber = -1;                // the path's interface marker, -1 without one
  // The ids the path carries ("vid_XXXX&pid_XXXX"); 0 when it carries none.
  std::uint16_t pathVendorId = 0;
  std::uint16_t pathProductId = 0;

  bool Usable() const { return open == Open::Ok && serial.has_value(); }
};

struct InventoryRecorder {
  std::u16string serial;               // empty: the recorder reports none
  std::vector<std::size_t> interfaces;  // into Inventory::interfaces, in enumeration order
};

struct Inventory {
  bool enumerated = false;  // false: the platform gave no interface set
  bool interrupted = false;  // stopped between interfaces when asked to
  std::vector<InventoryInterface> interfaces;  // every present interface, in member-index order
  std::vector<InventoryRecorder> recorders;

  // The recorder whose serial number is exactly serial, or null.
  const InventoryRecorder* Find(const std::u16string& serial) const;
};

// Takes the inventory from one enumeration. stop, when given, is checked
// between interfaces: once it is set the walk ends with interrupted set.
// Every interface opened is closed again.
Inventory TakeInventory(HidPlatform& hid, const std::atomic<bool>* stop = nullptr);

// The interface number in a device path's "&mi_XX" marker (two hex digits),
// or -1 without one.
int InterfaceNumberOfPath(const std::string& path);

// The vendor and product id a device path carries, false without them.
bool IdsOfPath(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId);

// An id as the platform writes it in paths: four lower-case hex digits.
std::string UsbIdText(std::uint16_t id);

// The hidraw node ("hidraw3") a Linux provider's path names; empty for
// paths of other platforms.
std::string HidrawNodeOfPath(const std::string& path);

// How a connect to one recorder of the inventory went.
struct InventoryConnect {
  TransferStatus status = TransferStatus::NotFound;
  std::uint32_t platformError = 0;  // the code seen on the way, 0 when none
  std::size_t interfaceIndex = 0;   // connected: into Inventory::interfaces
};

// Connects to this recorder through its own interfaces, never another's:
// the first of them, in enumeration order, that opens (exclusive first,
// shared when another program shares it) and still reports the same serial
// number. One held without sharing is passed by: InUse when that is why
// none connected, NotFound when the recorder is gone.
InventoryConnect ConnectInventoryRecorder(HidPlatform& hid, HidConnection& connection, const Inventory& inventory,
                                          const InventoryRecorder& recorder);

}  // namespace vexa
