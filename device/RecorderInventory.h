#pragma once
// The command line's own inventory of the recorders present: one
// enumeration of every HID interface, each recorder interface identified as
// the lookup and the open do, serial numbers read in full and kept as the
// devices reported them, every recorder listed. The dialog's scan, with its
// fixed walk, table and rules, stays as it is; where it is exact the two agree.
//
// Recorders, in the order first met, counted so that no device is lost.
// Interfaces are grouped by serial number (empty: none) and port; within a
// group, a path without an interface marker is a recorder of its own (a
// device of one interface), and the interfaces with markers make as many
// recorders as the most interfaces that share one marker (every recorder
// presents each of its interfaces once): the Nth interface met with a marker
// belongs to the group's Nth recorder with markers. Where the platform names
// ports, the interfaces of one USB device share its port and recorders with
// one serial number fall apart by it; without ports, two interfaces with the
// same serial number and marker are still two recorders. Interfaces held by
// another program, that do not open, or whose serial number cannot be read
// make no recorder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  std::uint32_t openError = 0;           // the platform's code when the open failed
  std::optional<std::u16string> serial;  // as reported; none when it could not be read
  // The report lengths from the capabilities; none when they could not be read.
  std::optional<HidCapabilities> reportLengths;
  int interfaceNumber = -1;  // the path's interface marker, -1 without one
  // Where its USB device is plugged in (HidPlatform::GetInterfacePort):
  // "1-1.2" on Linux, a location path on Windows. Empty when the platform
  // names none, or named one that is not 1 to kMaxPortBytes printable ASCII
  // characters without spaces. Read only for interfaces that name the recorder.
  std::string port;
  // The ids the path carries ("vid_XXXX&pid_XXXX"); 0 when it carries none.
  std::uint16_t pathVendorId = 0;
  std::uint16_t pathProductId = 0;

  bool Usable() const { return open == Open::Ok && serial.has_value(); }
};

// One recorder: a USB device, told apart from others with its serial number
// by its own interfaces and, where the platform names one, its port.
struct InventoryRecorder {
  std::u16string serial;                // empty: the recorder reports none
  std::vector<std::size_t> interfaces;  // its own, into Inventory::interfaces, in enumeration order
  std::string port;                     // the port its interfaces share; empty: none named
};

// The longest port text the inventory keeps.
inline constexpr std::size_t kMaxPortBytes = 256;

// Whether a platform's port text is kept: 1 to kMaxPortBytes characters from
// '!' to '~', so that it is safe anywhere it is shown and cannot look like another.
bool IsKeptPort(std::string_view port);

struct Inventory {
  bool enumerated = false;                     // false: the platform gave no interface set
  bool interrupted = false;                    // stopped between interfaces when asked to
  std::vector<InventoryInterface> interfaces;  // every present interface, in member-index order
  std::vector<InventoryRecorder> recorders;

  // The first recorder whose serial number is exactly serial, or null.
  const InventoryRecorder* Find(const std::u16string& serial) const;
  // Every recorder whose serial number is exactly serial, in order.
  std::vector<const InventoryRecorder*> FindAll(const std::u16string& serial) const;
  // Every recorder plugged into exactly this port, in order (none for an empty port).
  std::vector<const InventoryRecorder*> FindByPort(const std::string& port) const;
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

// Connects to this recorder through its own interfaces, never another's,
// as their one writer: the first of them, in enumeration order, that opens
// exclusively and still reports the same serial number. Where some of them
// have output reports of at least reportBytes, only those are tried (a
// composite recorder takes the report on one interface). One held by
// another open is passed by: InUse when that is why none connected,
// NotFound when the recorder is gone.
InventoryConnect ConnectInventoryRecorder(HidPlatform& hid, HidConnection& connection, const Inventory& inventory,
                                          const InventoryRecorder& recorder, std::size_t reportBytes = 0);

// The first half of a connect: the interface opened exclusively, as above,
// and held. On Ok, handle is the caller's to close (or to hand to
// ConnectOpenedInterface); otherwise it is kInvalidHandle.
struct InventoryClaim {
  InventoryConnect connect;
  PlatformHandle handle = kInvalidHandle;
};
InventoryClaim ClaimInventoryRecorder(HidPlatform& hid, const Inventory& inventory, const InventoryRecorder& recorder,
                                      std::size_t reportBytes = 0);

// The recorder's interfaces a write of reportBytes goes through: those whose
// output reports are long enough, or all of them when none is.
std::vector<std::size_t> InterfacesTakingReport(const Inventory& inventory, const InventoryRecorder& recorder,
                                                std::size_t reportBytes);

}  // namespace vexa
