#pragma once
// A sysfs and /dev tree of hidraw nodes laid out in a temporary directory, as
// the kernel lays out the real one:
//
//   sys/devices/.../usbK/1-K                      USB device: bNumInterfaces, serial
//   sys/devices/.../usbK/1-K/1-K:1.I              USB interface: bInterfaceNumber
//   sys/devices/.../1-K:1.I/0003:VVVV:PPPP.NNNN   HID device: uevent, report_descriptor
//   .../0003:VVVV:PPPP.NNNN/hidraw/hidrawN/device -> ../../../0003:VVVV:PPPP.NNNN
//   sys/class/hidraw/hidrawN -> ../../devices/.../hidraw/hidrawN
//   dev/hidrawN                                   the node: a file, a FIFO, a socket or a link
//
// Everything is removed again when the tree goes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ReportDescriptors.h"

namespace vexa::testing_hidraw {

enum class NodeKind {
  RegularFile,  // captures what is written
  Fifo,         // a pipe the test can fill or drain
  Missing,      // sysfs knows the node, /dev does not
  Socket,       // opens fail as for a node whose device has gone (ENXIO)
};

struct FakeHid {
  unsigned hidraw = 0;                                     // the N of hidrawN
  std::optional<std::string> uevent;                       // nothing: the HID device has no uevent file
  std::optional<Bytes> descriptor = RecorderDescriptor();  // nothing: no report_descriptor file
  NodeKind node = NodeKind::RegularFile;
  std::optional<std::filesystem::path> nodeLinkTarget;  // dev/hidrawN links there instead
  // The USB device's serial string, whole, in its serial attribute; nothing:
  // the device has none. Taken from the first HID device of a USB device.
  std::optional<std::string> usbSerial;
};

// A uevent as the kernel writes it; without serial there is no HID_UNIQ line.
std::string Uevent(std::uint16_t vendorId, std::uint16_t productId, const std::optional<std::string>& serial);
std::string UeventWithoutHidId(const std::string& serial);

// What the HID core keeps of a USB serial number in HID_UNIQ: 63 bytes of
// UTF-8, a character that does not fit left out and the ones after it still
// taken while they fit, up to a U+0000.
std::string KernelHidUniq(const std::string& usbSerial);

// A recorder's HID device on USB as the kernel shows it: the serial number
// whole in the USB device's serial attribute, cut in HID_UNIQ.
FakeHid RecorderHid(unsigned hidraw, const std::optional<std::string>& serial, Bytes descriptor = RecorderDescriptor());
FakeHid KeyboardHid(unsigned hidraw);

class FakeHidrawTree {
 public:
  FakeHidrawTree();
  ~FakeHidrawTree();
  FakeHidrawTree(const FakeHidrawTree&) = delete;
  FakeHidrawTree& operator=(const FakeHidrawTree&) = delete;

  // A USB device of `interfaceCount` interfaces (0: one per HID device) whose
  // interfaces from `firstInterface` on carry these HID devices in order.
  void AddUsbDevice(const std::vector<FakeHid>& hids, unsigned interfaceCount = 0, unsigned firstInterface = 0);
  // A HID device with no USB device above it, as uhid or Bluetooth give.
  void AddVirtual(const FakeHid& hid);

  std::filesystem::path sysfs() const { return root_ / "sys"; }
  std::filesystem::path dev() const { return root_ / "dev"; }
  std::filesystem::path Node(unsigned hidraw) const;

  // The sysfs folder of the HID device behind hidrawN.
  std::filesystem::path HidDevice(unsigned hidraw) const;

  // Every folder traversable and every file readable by other users, as
  // sysfs and /dev are; the tree starts private to its owner.
  void LetOthersRead();

 private:
  void AddHid(const std::filesystem::path& parent, const FakeHid& hid);
  void AddNode(const FakeHid& hid);

  std::filesystem::path root_;
  unsigned usbDevices_ = 0;
  unsigned hidDevices_ = 0;
};

// Puts a FIFO where the file was: what reads it waits for a writer.
void ReplaceWithFifo(const std::filesystem::path& file);

// The whole content of a file.
Bytes ReadAll(const std::filesystem::path& file);

}  // namespace vexa::testing_hidraw
