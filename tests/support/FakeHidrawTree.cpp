/*
 * Builds a throwaway sysfs and /dev tree on disk and the device descriptions that fill it. The
 * free functions make FakeHid values; a tree's constructor lays out the fixed folders, and both
 * ways of adding a device end in AddHid, which writes the HID device's folder, links it into
 * class/hidraw and then makes its node. Two running counters keep the folder names of USB and HID
 * devices distinct within a tree. HidDevice follows the links made while adding, so it works only
 * for a number already added. Failures while building throw, and the destructor deletes the tree.
 */
#include "tests/support/FakeHidrawTree.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexa::testing_hidraw {
namespace {

namespace fs = std::filesystem;

// The folder must exist already: a failed open makes the write fail too, and the check after it
// throws. Binary mode keeps descriptor bytes unchanged.
void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Pads with zeros to at least the given digits and never cuts a longer value: 0x7 with 4 digits is
// "0007".
std::string Hex(unsigned value, int digits, bool upper) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, value);
  return text;
}

// Parses vendor and product back out of HID_ID, for the device's directory name.
std::string HidDirectoryName(const FakeHid& hid, unsigned sequence) {
  // These zeros stay when there is no uevent or no HID_ID line, which gives a name such as
  // 0003:0000:0000.0001.
  unsigned vendor = 0;
  unsigned product = 0;
  if (hid.uevent) {
    const auto at = hid.uevent->find("HID_ID=");
    // Skips the bus field and reads the next two: HID_ID=0003:000011B7:00002011 yields 11B7 and
    // 2011.
    if (at != std::string::npos) std::sscanf(hid.uevent->c_str() + at, "HID_ID=%*x:%x:%x", &vendor, &product);
  }
  return "0003:" + Hex(vendor, 4, true) + ":" + Hex(product, 4, true) + "." + Hex(sequence, 4, true);
}

// A socket's file, left behind by a socket that is closed again: open()
// refuses it with ENXIO.
void MakeSocketFile(const fs::path& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused as well, since one byte must remain for the terminator;
  // copy() adds none and relies on the zeroed address.
  if (file.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  file.native().copy(address.sun_path, file.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // The result is kept so that the descriptor is closed before a failure throws.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("bind failed for " + file.string());
}

}  // namespace

std::string Uevent(std::uint16_t vendorId, std::uint16_t productId, const std::optional<std::string>& serial) {
  std::string text = "DRIVER=hid-generic\n";
  text += "HID_ID=0003:0000" + Hex(vendorId, 4, true) + ":0000" + Hex(productId, 4, true) + "\n";
  text += "HID_NAME=Test Device\nHID_PHYS=usb-0000:00:14.0-1/input0\n";
  // An empty serial still writes a bare HID_UNIQ= line; only a missing one leaves the line out.
  if (serial) text += "HID_UNIQ=" + *serial + "\n";
  text += "MODALIAS=hid:b0003g0001v0000" + Hex(vendorId, 4, true) + "p0000" + Hex(productId, 4, true) + "\n";
  return text;
}

std::string UeventWithoutHidId(const std::string& serial) {
  return "DRIVER=hid-generic\nHID_NAME=Test Device\nHID_UNIQ=" + serial + "\n";
}

std::string KernelHidUniq(const std::string& usbSerial) {
  constexpr std::size_t kUniqBytes = 63;  // the HID core's 64-byte buffer and its terminator
  std::string uniq;
  for (std::size_t at = 0; at < usbSerial.size();) {
    const auto lead = static_cast<unsigned char>(usbSerial[at]);
    if (lead == 0) break;
    // The first byte of a UTF-8 character tells its length, so the input must be valid UTF-8 for
    // each step to land on a first byte.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // After 62 bytes a three-byte character is skipped (65 is over 63), yet a following ASCII
    // letter still fits and makes 63.
    if (uniq.size() + length <= kUniqBytes) uniq += usbSerial.substr(at, length);
    at += length;
  }
  return uniq;
}

FakeHid RecorderHid(unsigned hidraw, const std::optional<std::string>& serial, Bytes descriptor) {
  FakeHid hid;
  hid.hidraw = hidraw;
  hid.usbSerial = serial;
  hid.uevent = Uevent(0x11B7, 0x2011, serial ? std::optional(KernelHidUniq(*serial)) : std::nullopt);
  hid.descriptor = std::move(descriptor);
  return hid;
}

FakeHid KeyboardHid(unsigned hidraw) {
  FakeHid hid;
  hid.hidraw = hidraw;
  // Gives an empty HID_UNIQ line, while usbSerial stays unset and so no serial file is written.
  hid.uevent = Uevent(0x046D, 0xC31C, "");
  // Input is 8 fields of 8 bits; output is 5 single bits plus 3 constant bits, which fill one
  // byte.
  hid.descriptor =
      Descriptor({UsagePage(0x01), Usage(0x06), Collection(0x01), ReportSize(8), ReportCount(8), Input(), ReportSize(1),
                  ReportCount(5), Output(), ReportSize(3), ReportCount(1), Output(kConstant), EndCollection()});
  return hid;
}

FakeHidrawTree::FakeHidrawTree() {
  std::string pattern = (fs::temp_directory_path() / "vexa-hidraw-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so root_ can be set only afterwards. It
  // creates the folder with access for its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(sysfs() / "class" / "hidraw");
  fs::create_directories(sysfs() / "devices" / "pci0000:00" / "0000:00:14.0");
  fs::create_directories(sysfs() / "devices" / "virtual" / "misc" / "uhid");
  fs::create_directories(dev());
}

FakeHidrawTree::~FakeHidrawTree() {
  // The error_code form keeps a failed removal from throwing out of the destructor. Links are
  // removed without touching what they point to.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path FakeHidrawTree::Node(unsigned hidraw) const { return dev() / ("hidraw" + std::to_string(hidraw)); }

fs::path FakeHidrawTree::HidDevice(unsigned hidraw) const {
  // Resolves both the class link and the device link to the real folder under devices, and throws
  // if that number was never added.
  return fs::canonical(sysfs() / "class" / "hidraw" / ("hidraw" + std::to_string(hidraw)) / "device");
}

// Changes only what exists at the time of the call, so call it after the devices are added.
void FakeHidrawTree::LetOthersRead() {
  constexpr auto kFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  constexpr auto kFile =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  // The iterator below visits what is inside the root but not the root itself.
  fs::permissions(root_, kFolder);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // Setting permissions follows links, so a node link could change a file outside the tree.
    // FIFOs and sockets match neither branch below and keep their mode.
    if (entry.is_symlink()) continue;
    if (entry.is_directory())
      fs::permissions(entry.path(), kFolder);
    else if (entry.is_regular_file())
      fs::permissions(entry.path(), kFile);
  }
}

void FakeHidrawTree::AddUsbDevice(const std::vector<FakeHid>& hids, unsigned interfaceCount, unsigned firstInterface) {
  const std::string port = "1-" + std::to_string(++usbDevices_);
  const fs::path usbDevice = sysfs() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
  fs::create_directories(usbDevice);
  // With one HID device, interfaceCount 3 and firstInterface 2, the first USB device reports " 3"
  // interfaces but gets only the folder 1-1:1.2.
  const unsigned count = interfaceCount != 0 ? interfaceCount : static_cast<unsigned>(hids.size());
  char numInterfaces[8];
  std::snprintf(numInterfaces, sizeof numInterfaces, "%2u\n", count);  // as the kernel pads it
  WriteFile(usbDevice / "bNumInterfaces", numInterfaces);
  // Bus 1; the kernel numbers its devices from 2 on, the root hub being 1.
  WriteFile(usbDevice / "busnum", "1\n");
  WriteFile(usbDevice / "devnum", std::to_string(usbDevices_ + 1) + "\n");
  if (!hids.empty() && hids.front().usbSerial) WriteFile(usbDevice / "serial", *hids.front().usbSerial + "\n");
  for (std::size_t i = 0; i < hids.size(); ++i) {
    const unsigned number = firstInterface + static_cast<unsigned>(i);
    const fs::path usbInterface = usbDevice / (port + ":1." + std::to_string(number));
    fs::create_directories(usbInterface);
    // The folder name has the number in decimal, this file in two hex digits: interface 10 is
    // :1.10 and "0a".
    WriteFile(usbInterface / "bInterfaceNumber", Hex(number, 2, false) + "\n");
    AddHid(usbInterface, hids[i]);
  }
}

// A usbSerial set here has no effect, as only AddUsbDevice writes the serial file.
void FakeHidrawTree::AddVirtual(const FakeHid& hid) { AddHid(sysfs() / "devices" / "virtual" / "misc" / "uhid", hid); }

void FakeHidrawTree::AddHid(const fs::path& parent, const FakeHid& hid) {
  // The counter runs on across USB and virtual devices, so two with equal ids still get separate
  // folders.
  const std::string name = HidDirectoryName(hid, ++hidDevices_);
  const fs::path hidDevice = parent / name;
  const std::string node = "hidraw" + std::to_string(hid.hidraw);
  const fs::path classDevice = hidDevice / "hidraw" / node;
  fs::create_directories(classDevice);
  if (hid.uevent) WriteFile(hidDevice / "uevent", *hid.uevent);
  if (hid.descriptor)
    WriteFile(hidDevice / "report_descriptor", std::string(hid.descriptor->begin(), hid.descriptor->end()));
  // The target counts from the folder holding the link: three levels up from hidraw/hidrawN is the
  // parent, then down into this device again.
  fs::create_directory_symlink(fs::path("../../..") / name, classDevice / "device");
  // Throws if the hidraw number is already in the tree, because the link's name is taken.
  fs::create_directory_symlink(fs::relative(classDevice, sysfs() / "class" / "hidraw"),
                               sysfs() / "class" / "hidraw" / node);
  AddNode(hid);
}

void FakeHidrawTree::AddNode(const FakeHid& hid) {
  const fs::path node = Node(hid.hidraw);
  // A link target takes precedence over the node kind, and it need not exist, so a dangling link
  // can be made.
  if (hid.nodeLinkTarget) {
    fs::create_symlink(*hid.nodeLinkTarget, node);
    return;
  }
  switch (hid.node) {
    case NodeKind::RegularFile: WriteFile(node, ""); break;
    case NodeKind::Fifo:
      if (::mkfifo(node.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case NodeKind::Socket: MakeSocketFile(node); break;
    case NodeKind::Missing: break;
  }
}

void ReplaceWithFifo(const fs::path& file) {
  // mkfifo fails on a path that exists, so the old file has to go first.
  fs::remove(file);
  if (::mkfifo(file.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed for " + file.string());
}

// A file that cannot be opened reads as empty instead of throwing.
Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexa::testing_hidraw
