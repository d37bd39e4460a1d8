// A recorder served over FunctionFS: the HID interface's descriptors, its
// report descriptor on request, and an interrupt OUT endpoint whose reports
// it prints, one line each ("report 3f18..."). With "never-take" it never
// queues a read on the OUT endpoint, so the host's transfer is never taken.
// With "take-when-told" it queues none until it gets SIGUSR1 (and then
// prints "taking"): a recorder that keeps the host's transfer waiting for as
// long as the test chooses.
//
//   vexa_ffs_recorder FUNCTIONFS_MOUNT take|never-take|take-when-told
//
// Prints "ready" once the kernel has its descriptors; ends at SIGTERM.
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/HexText.h"
#include "tests/kernel/RecorderReport.h"

namespace {

using vexa::kernel::HexText;

constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint8_t kHidClass = 3;
constexpr std::uint16_t kPacketSize = 64;

struct [[gnu::packed]] HidDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdHID;
  std::uint8_t bCountryCode;
  std::uint8_t bNumDescriptors;
  std::uint8_t bClassDescriptorType;
  std::uint16_t wDescriptorLength;
};

struct [[gnu::packed]] InterfaceDescriptors {
  usb_interface_descriptor interface;
  HidDescriptor hid;
  usb_endpoint_descriptor_no_audio in;
  usb_endpoint_descriptor_no_audio out;
};

struct [[gnu::packed]] Descriptors {
  usb_functionfs_descs_head_v2 header;
  std::uint32_t fullSpeedCount;
  std::uint32_t highSpeedCount;
  InterfaceDescriptors fullSpeed;
  InterfaceDescriptors highSpeed;
};

struct [[gnu::packed]] NoStrings {
  usb_functionfs_strings_head header;
};

// bInterval counts frames at full speed and 2^(n-1) microframes at high speed: 1 ms both.
InterfaceDescriptors DescriptorsAt(std::uint8_t interval) {
  InterfaceDescriptors d{};
  d.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, kHidClass, 0, 0, 0};
  d.hid = {sizeof(HidDescriptor),
           kHidDescriptorType,
           htole16(0x0111),
           0,
           1,
           kReportDescriptorType,
           htole16(static_cast<std::uint16_t>(vexa::kernel::RecorderReportDescriptor().size()))};
  d.in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, htole16(kPacketSize), interval};
  d.out = {USB_DT_ENDPOINT_SIZE,  USB_DT_ENDPOINT,      2 | USB_DIR_OUT,
           USB_ENDPOINT_XFER_INT, htole16(kPacketSize), interval};
  return d;
}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// Every report the host sends, as it comes.
void TakeReports(const std::string& endpoint) {
  const int fd = ::open(endpoint.c_str(), O_RDWR);
  if (fd < 0) {
    Say("error open " + endpoint + ": " + std::strerror(errno));
    return;
  }
  // One packet per read: a longer request would wait for the rest of a
  // transfer, since a full 64-byte packet does not end it.
  std::uint8_t report[kPacketSize];
  int lastError = 0;
  for (;;) {
    const ssize_t got = ::read(fd, report, sizeof report);
    if (got > 0) Say("report " + HexText(report, static_cast<std::size_t>(got)));
    if (got < 0) {
      // Unplugged or not yet configured: the next read waits for the endpoint again.
      const int error = errno;
      if (error != lastError) Say(std::string("read ") + std::strerror(error));
      lastError = error;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Answers the control requests the host's HID driver makes of the interface.
void AnswerSetup(int ep0, const usb_ctrlrequest& request) {
  const std::uint16_t value = le16toh(request.wValue);
  const std::uint16_t length = le16toh(request.wLength);
  const bool toHost = request.bRequestType & USB_DIR_IN;
  if (toHost && request.bRequest == USB_REQ_GET_DESCRIPTOR && (value >> 8) == kReportDescriptorType) {
    const auto& descriptor = vexa::kernel::RecorderReportDescriptor();
    const std::size_t size = std::min<std::size_t>(descriptor.size(), length);
    WriteAll(ep0, descriptor.data(), size);
    return;
  }
  if (!toHost && length == 0) {
    // SET_IDLE, SET_PROTOCOL: accepted, nothing to do.
    [[maybe_unused]] const ssize_t ack = ::read(ep0, nullptr, 0);
    return;
  }
  Say("stall " + HexText(reinterpret_cast<const std::uint8_t*>(&request), sizeof request));
  // Reading when the host expects data (or writing when it sends) stalls.
  if (toHost) {
    [[maybe_unused]] const ssize_t stall = ::read(ep0, nullptr, 0);
  } else {
    [[maybe_unused]] const ssize_t stall = ::write(ep0, nullptr, 0);
  }
}

// Takes reports from the first SIGUSR1 on; the signal is blocked in every
// thread, so that only this one's wait receives it.
void TakeReportsWhenTold(const std::string& endpoint, sigset_t told) {
  int signal = 0;
  while (sigwait(&told, &signal) != 0) {
  }
  Say("taking");
  TakeReports(endpoint);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa_ffs_recorder FUNCTIONFS_MOUNT take|never-take|take-when-told\n");
    return 64;
  }
  const std::string mount = argv[1];
  const std::string mode = argv[2];
  sigset_t told;
  sigemptyset(&told);
  sigaddset(&told, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &told, nullptr);

  const int ep0 = ::open((mount + "/ep0").c_str(), O_RDWR);
  if (ep0 < 0) {
    std::perror("ep0");
    return 1;
  }
  Descriptors descriptors{};
  descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  descriptors.header.length = htole32(sizeof descriptors);
  descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  descriptors.fullSpeedCount = htole32(4);
  descriptors.highSpeedCount = htole32(4);
  descriptors.fullSpeed = DescriptorsAt(1);
  descriptors.highSpeed = DescriptorsAt(4);
  NoStrings strings{};
  strings.header = {htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof strings), 0, 0};
  if (!WriteAll(ep0, &descriptors, sizeof descriptors) || !WriteAll(ep0, &strings, sizeof strings)) {
    std::perror("descriptors");
    return 1;
  }

  std::thread reader;
  if (mode == "take") reader = std::thread(TakeReports, mount + "/ep2");
  if (mode == "take-when-told") reader = std::thread(TakeReportsWhenTold, mount + "/ep2", told);
  Say("ready");

  usb_functionfs_event events[4];
  for (;;) {
    const ssize_t got = ::read(ep0, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
      if (events[i].type == FUNCTIONFS_SETUP) AnswerSetup(ep0, events[i].u.setup);
      if (events[i].type == FUNCTIONFS_ENABLE) Say("enabled");
      if (events[i].type == FUNCTIONFS_DISABLE) Say("disabled");
    }
  }
}
