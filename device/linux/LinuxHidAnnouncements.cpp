// Linux: the kernel's own uevent netlink socket (NETLINK_KOBJECT_UEVENT,
// group 1), not libudev's monitor. It needs no library and no running udevd,
// so it works in containers, an initramfs and the kernel tests' guest alike;
// what udev does to a node afterwards (its access rule) is covered by
// searching a refused node again (cli/SearchSchedule.h).

#include "device/HidAnnouncements.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <atomic>
#include <thread>
#include <vector>

#include "device/linux/KernelUevent.h"
#include "device/linux/UniqueFd.h"

namespace vexa {
namespace {

using hidraw::UniqueFd;

constexpr unsigned kKernelUeventGroup = 1;    // udevd's rebroadcasts are group 2
constexpr int kReceiveBufferBytes = 1 << 20;  // a burst of a hub's devices fits

UniqueFd OpenKernelUeventSocket() {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!socket.valid()) return {};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

enum class Received { Message, Lost, Nothing };

// One datagram into `message` (cut at its size, and said so by `cut`), with
// the port of its sender.
Received ReceiveOne(int socket, std::vector<char>& message, std::size_t& length, bool& cut, std::uint32_t& sender) {
  sockaddr_nl from{};
  iovec into{message.data(), message.size()};
  msghdr header{};
  header.msg_name = &from;
  header.msg_namelen = sizeof from;
  header.msg_iov = &into;
  header.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(socket, &header, MSG_DONTWAIT);
  if (got < 0) return errno == ENOBUFS ? Received::Lost : Received::Nothing;
  length = static_cast<std::size_t>(got);
  cut = (header.msg_flags & MSG_TRUNC) != 0;
  sender = header.msg_namelen >= sizeof from ? from.nl_pid : UINT32_MAX;
  return Received::Message;
}

class KernelUeventListener final : public HidAnnouncements {
 public:
  KernelUeventListener(UniqueFd socket, UniqueFd stop, Doorbell& bell)
      : socket_(std::move(socket)), stop_(std::move(stop)), bell_(bell), thread_([this] { Listen(); }) {}
  ~KernelUeventListener() override {
    const std::uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one) {
      // An eventfd takes a write unless its counter is full, which one write
      // never makes it: nothing else can be done here.
    }
    thread_.join();
  }
  KernelUeventListener(const KernelUeventListener&) = delete;
  KernelUeventListener& operator=(const KernelUeventListener&) = delete;

  bool Listening() const override { return listening_.load(); }

 private:
  // The socket is beyond use: announcements stop here, and the command is
  // woken to learn it.
  void Deaf() {
    listening_.store(false);
    bell_.Ring();
  }

  void Listen() {
    std::vector<char> message(hidraw::kMaxUeventMessageBytes);
    for (;;) {
      pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Deaf();
      }
      if (watched[1].revents != 0) return;
      if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        if (!DrainAfterError()) return Deaf();
      }
      if (watched[0].revents & POLLIN) ReadAll(message);
    }
  }

  // POLLERR on a netlink socket is an overflow (ENOBUFS): announcements were
  // lost, so count it as one. False when the socket is beyond use.
  bool DrainAfterError() {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    if (error == ENOBUFS) bell_.Ring();
    return error == 0 || error == ENOBUFS;
  }

  void ReadAll(std::vector<char>& message) {
    for (;;) {
      std::size_t length = 0;
      bool cut = false;
      std::uint32_t sender = 0;
      const Received received = ReceiveOne(socket_.get(), message, length, cut, sender);
      if (received == Received::Nothing) return;
      if (received == Received::Lost) {
        bell_.Ring();
        continue;
      }
      const hidraw::UeventDatagram datagram{sender, cut, std::string_view(message.data(), length)};
      if (hidraw::AnnouncesHidrawChange(datagram)) bell_.Ring();
    }
  }

  UniqueFd socket_;
  UniqueFd stop_;
  Doorbell& bell_;
  std::atomic<bool> listening_{true};
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace

std::unique_ptr<HidAnnouncements> ListenForHidAnnouncements(Doorbell& bell) {
  UniqueFd socket = OpenKernelUeventSocket();
  if (!socket.valid()) return nullptr;
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) return nullptr;
  try {
    return std::make_unique<KernelUeventListener>(std::move(socket), std::move(stop), bell);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to listen on: the commands poll
  }
}

}  // namespace vexa
