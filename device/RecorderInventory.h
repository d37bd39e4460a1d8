#pragma once
// The command line's own inventory of the recorders present: one
// enumeration of every HID interface, each recorder interface identified as
// the lookup and the open do, serial numbers read in full and kept as the
// devices reported them, every recorder listed. The dialog's scan, with its
// fixed walk, table and rules, stays as it is; where it is exact the two agree.
//
// Recorders, in the order first met, counted so that no device is lost.
// Where the platform names the USB device an interface belongs to (Linux),
// each USB device is one recorder. Otherwise (Windows, the simulated bus)
// interfaces are grouped by serial number (empty: none) and port; within a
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
//
// Every backend (device/HidDevices.h) serves it: the facts come from the
// enumeration, the claim is the backend's exclusive open.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/HidDevices.h"

namespace vexa {

// One present HID interface as the inventory saw it.
struct InventoryInterface {
  std::uint32_t memberIndex = 0;  // its place in the enumeration
  std::string path;               // the platform's own; empty when the platform could not give it
  std::string node;               // the hidraw node it is opened through; empty when none
  // Its ids are the recorder's, so the enumeration examined it.
  bool namesRecorder = false;
  // NotExamined: a recorder interface at a port the search was not to open.
  enum class Open { NotTried, Ok, Failed, NotRecorder, NotExamined } open = Open::NotTried;
  OpenFailure openFailure = OpenFailure::None;  // why, when the open failed
  std::optional<PlatformError> openError;       // the platform's error, when it named one
  std::optional<std::u16string> serial;         // as reported; none when it could not be read
  // The report lengths; none when they could not be read.
  std::optional<HidReportLengths> reportLengths;
  int interfaceNumber = -1;  // the USB interface number, -1 when not known
  // Where its USB device is plugged in: "1-1.2" on Linux, a location path on
  // Windows. Empty when the platform names none, or named one that is not 1
  // to kMaxPortBytes printable ASCII characters without spaces.
  std::string port;
  std::string usbDevice;  // the USB device as this enumeration numbers it; empty when not known
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;

  bool Usable() const { return open == Open::Ok && serial.has_value(); }
  // A recorder's interface that another program holds, so that no search can list it.
  bool HeldByAnother() const {
    return namesRecorder && open == Open::Failed && openFailure == OpenFailure::InUse;
  }
};

// One recorder: a USB device, told apart from others with its serial number
// by its own interfaces and, where the platform names one, its port.
struct InventoryRecorder {
  std::u16string serial;                // empty: the recorder reports none
  std::vector<std::size_t> interfaces;  // its own, into Inventory::interfaces, in enumeration order
  std::string port;                     // the port its interfaces share; empty: none named
  // The USB device its interfaces belong to, as this enumeration numbers
  // it (Linux: busnum:devnum, renewed each time the device is enumerated);
  // empty where the platform does not say.
  std::string usbDevice{};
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
// Recorder interfaces at ports `examined` refuses are not opened, and make
// no recorder (InventoryInterface::Open::NotExamined).
Inventory TakeInventory(HidDevices& devices, const std::atomic<bool>* stop = nullptr, const PortChoice& examined = {});
// The inventory an enumeration the caller has already taken makes.
Inventory InventoryOf(HidEnumeration enumeration);

// The interface number in a Windows device path's "&mi_XX" marker (two hex
// digits), or -1 without one.
int InterfaceNumberOfPath(const std::string& path);

// The vendor and product id a Windows device path carries, false without them.
bool IdsOfPath(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId);

// An id as the platform writes it in paths: four lower-case hex digits.
std::string UsbIdText(std::uint16_t id);

// The recorder's interfaces a write of reportBytes goes through: those whose
// output reports are long enough, or all of them when none is.
std::vector<std::size_t> InterfacesTakingReport(const Inventory& inventory, const InventoryRecorder& recorder,
                                                std::size_t reportBytes);

// One of the recorder's own interfaces, never another's, opened exclusively
// for one attempt: the first of InterfacesTakingReport, in enumeration
// order, that opens and still reports the same serial number.
struct InventoryClaim {
  std::unique_ptr<OpenedHid> device;  // null when none could be had
  std::size_t interfaceIndex = 0;     // into Inventory::interfaces, when claimed
  // Why none could be had: InUse when another open holds one of them; Gone
  // when none is there any more (or each now reports another serial number);
  // otherwise the last failure met, with the platform's error.
  OpenFailure failure = OpenFailure::Gone;
  std::optional<PlatformError> error;
};
InventoryClaim ClaimInventoryRecorder(HidDevices& devices, const Inventory& inventory,
                                      const InventoryRecorder& recorder, std::size_t reportBytes = 0);

}  // namespace vexa
