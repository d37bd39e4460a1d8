#include "device/linux/SysfsHidraw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "device/HidrawPath.h"
#include "device/linux/UeventFields.h"
#include "device/linux/UniqueFd.h"

namespace vexa::hidraw {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAttributeBytes = 4096;  // a sysfs attribute fills at most one page

std::optional<unsigned> ParseUnsigned(std::string_view text, int base) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

struct HidIds {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// HID_ID=BBBB:VVVVVVVV:PPPPPPPP, bus, vendor and product in hex.
std::optional<HidIds> ParseHidId(std::string_view value) {
  const auto first = value.find(':');
  const auto second = first == std::string_view::npos ? first : value.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto bus = ParseUnsigned(value.substr(0, first), 16);
  const auto vendor = ParseUnsigned(value.substr(first + 1, second - first - 1), 16);
  const auto product = ParseUnsigned(value.substr(second + 1), 16);
  if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) return std::nullopt;
  return HidIds{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
}

std::optional<unsigned> ReadNumberAttribute(const fs::path& file, int base) {
  const auto text = ReadSmallFile(file, kAttributeBytes);
  if (!text) return std::nullopt;
  return ParseUnsigned(Trimmed(*text), base);
}

// sysfs ends an attribute's text with one newline of its own; the serial
// number's own characters, trailing spaces included, stay.
std::string WithoutAttributeNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// bInterfaceNumber is written in hex, bNumInterfaces in decimal. The HID core
// keeps only the first 63 bytes of a USB serial number in HID_UNIQ; the USB
// device's serial attribute holds the whole string descriptor (absent when the
// device has none, as HID_UNIQ is then empty too).
void ReadUsbPlacement(HidrawNode& node) {
  const fs::path usbInterface = node.hidDevice.parent_path();
  const auto interfaceNumber = ReadNumberAttribute(usbInterface / "bInterfaceNumber", 16);
  if (!interfaceNumber) return;
  node.interfaceNumber = static_cast<int>(*interfaceNumber & 0xFF);
  const fs::path usbDevice = usbInterface.parent_path();
  node.port = usbDevice.filename().string();
  const auto bus = ReadNumberAttribute(usbDevice / "busnum", 10);
  const auto device = ReadNumberAttribute(usbDevice / "devnum", 10);
  if (bus && device) node.usbDevice = std::to_string(*bus) + "/" + std::to_string(*device);
  const auto count = ReadNumberAttribute(usbDevice / "bNumInterfaces", 10);
  if (count) node.interfaceCount = *count;
  if (const auto serial = ReadSmallFile(usbDevice / "serial", kAttributeBytes)) {
    node.serial = WithoutAttributeNewline(*serial);
  }
}

}  // namespace

// Only a regular file is read. A FIFO or a device in its place (a tree
// mounted or laid out by someone else) could keep the read waiting for ever,
// past every interrupt, so it is opened without waiting and refused unread.
std::optional<std::string> ReadSmallFile(const fs::path& file, std::size_t maxBytes) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(chunk, static_cast<std::size_t>(got));
    if (content.size() > maxBytes) return std::nullopt;
  }
}

std::optional<HidrawNode> ReadHidrawNode(const fs::path& sysfsRoot, unsigned number) {
  const fs::path classEntry = sysfsRoot / "class" / "hidraw" / HidrawNodeName(number);
  std::error_code error;
  const fs::path hidDevice = fs::canonical(classEntry / "device", error);
  if (error) return std::nullopt;

  const auto uevent = ReadSmallFile(hidDevice / "uevent", kAttributeBytes);
  if (!uevent) return std::nullopt;
  const auto hidId = UeventValue(*uevent, "HID_ID");
  const auto ids = hidId ? ParseHidId(*hidId) : std::nullopt;
  if (!ids) return std::nullopt;

  HidrawNode node;
  node.number = number;
  node.vendorId = ids->vendorId;
  node.productId = ids->productId;
  node.serial = std::string(UeventValue(*uevent, "HID_UNIQ").value_or(""));
  node.hidDevice = hidDevice;
  ReadUsbPlacement(node);
  return node;
}

std::vector<HidrawNode> ListHidrawNodes(const fs::path& sysfsRoot) {
  std::vector<unsigned> numbers;
  std::error_code error;
  for (fs::directory_iterator it(sysfsRoot / "class" / "hidraw", error), end; !error && it != end;
       it.increment(error)) {
    if (const auto number = HidrawNumberOfName(it->path().filename().native())) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());

  std::vector<HidrawNode> nodes;
  for (const unsigned number : numbers) {
    if (auto node = ReadHidrawNode(sysfsRoot, number)) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::optional<ReportLengths> ReadReportLengths(const HidrawNode& node) {
  // The kernel refuses descriptors above 4096 bytes; more is not a descriptor.
  constexpr std::size_t kMaxDescriptorBytes = 4096;
  const auto descriptor = ReadSmallFile(node.hidDevice / "report_descriptor", kMaxDescriptorBytes);
  if (!descriptor) return std::nullopt;
  return ComputeReportLengths(reinterpret_cast<const std::uint8_t*>(descriptor->data()), descriptor->size());
}

}  // namespace vexa::hidraw
