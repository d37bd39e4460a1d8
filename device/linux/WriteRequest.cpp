#include "device/linux/WriteRequest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "device/linux/PlatformErrors.h"

namespace vexa::hidraw {
namespace {

enum class Readiness { Writable, Cancelled, Broken };

// Waits for room on the node or for a cancel, whichever comes first.
Readiness AwaitRoom(int fd, int wake) {
  for (;;) {
    pollfd watched[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Readiness::Broken;
    }
    if (watched[1].revents != 0) return Readiness::Cancelled;
    // An error or hang-up on the node shows in the write that follows.
    if (watched[0].revents != 0) return Readiness::Writable;
  }
}

}  // namespace

std::shared_ptr<WriteRequest> WriteRequest::StartPending(int fd, std::vector<std::uint8_t> bytes,
                                                         std::shared_ptr<AutoResetEvent> event) {
  std::shared_ptr<WriteRequest> request(new WriteRequest());
  request->bytes_ = std::move(bytes);
  request->event_ = std::move(event);
  request->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!request->wake_.valid()) return nullptr;
  try {
    request->thread_ = std::thread(&WriteRequest::Run, request.get(), fd);
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the caller fails the write instead
  }
  return request;
}

WriteRequest::~WriteRequest() { Stop(); }

bool WriteRequest::Done() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

std::optional<WriteOutcome> WriteRequest::Outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

WriteOutcome WriteRequest::Await() const {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return outcome_.has_value(); });
  return *outcome_;
}

void WriteRequest::Cancel() {
  if (!wake_.valid() || Done()) return;
  const std::uint64_t one = 1;
  // Cannot fail short of a full counter, which a few cancels never reach.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
}

void WriteRequest::Stop() {
  Cancel();
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void WriteRequest::Run(int fd) {
  for (;;) {
    switch (AwaitRoom(fd, wake_.get())) {
      case Readiness::Cancelled: return Finish({false, 0, kErrorOperationAborted});
      case Readiness::Broken: return Finish({false, 0, kErrorGenFailure});
      case Readiness::Writable: break;
    }
    const ssize_t written = ::write(fd, bytes_.data(), bytes_.size());
    if (written >= 0) return Finish({true, static_cast<std::uint32_t>(written), 0});
    // Another writer may have taken the room first: wait for it again.
    if (errno == EAGAIN || errno == EINTR) continue;
    return Finish({false, 0, ErrorFromErrno(errno)});
  }
}

// The outcome is in place before the event fires, so whoever the event wakes
// finds the request finished.
// The event and the outcome change together, as on the platform: whoever
// sees the event set finds the outcome, and whoever has the outcome finds
// the event already set.
void WriteRequest::Finish(WriteOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (event_) event_->Set();
    outcome_ = outcome;
  }
  finished_.notify_all();
}

}  // namespace vexa::hidraw
