#include "device/linux/WriteRequest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vexa::hidraw {
namespace {

// How long a write the node has no room for waits before it is tried again.
// Short against the write timeout, long enough not to spin.
constexpr int kRetryPauseMs = 5;

enum class Pause { Quiet, Cancelled, Broken };

// Waits out the pause unless a cancel comes first (or has already come).
Pause PauseForCancel(int wake, int pauseMs) {
  for (;;) {
    pollfd watched{wake, POLLIN, 0};
    const int ready = ::poll(&watched, 1, pauseMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Pause::Broken;  // a cancel could no longer be heard
    return ready > 0 ? Pause::Cancelled : Pause::Quiet;
  }
}

}  // namespace

std::shared_ptr<WriteRequest> WriteRequest::StartPending(int fd, std::vector<std::uint8_t> bytes) {
  std::shared_ptr<WriteRequest> request(new WriteRequest());
  request->bytes_ = std::move(bytes);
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

std::optional<WriteOutcome> WriteRequest::AwaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  finished_.wait_for(lock, timeout, [this] { return outcome_.has_value(); });
  return outcome_;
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

// The report goes to the node straight away, never after asking the node
// whether it has room: the hidraw nodes of kernels before early 2020 never
// say so, and every write would wait out its timeout. Only a node that
// refuses for want of room (opened non-blocking) is tried again, after a
// pause in which a cancel is heard.
void WriteRequest::Run(int fd) {
  int pauseMs = 0;  // a cancel that came before the thread ran is heard at once
  for (;;) {
    switch (PauseForCancel(wake_.get(), pauseMs)) {
      case Pause::Cancelled: return Finish({false, 0, ECANCELED});
      case Pause::Broken: return Finish({false, 0, errno});
      case Pause::Quiet: break;
    }
    const ssize_t written = ::write(fd, bytes_.data(), bytes_.size());
    if (written >= 0) return Finish({true, static_cast<std::size_t>(written), 0});
    if (errno != EAGAIN && errno != EINTR) return Finish({false, 0, errno});
    pauseMs = errno == EAGAIN ? kRetryPauseMs : 0;
  }
}

void WriteRequest::Finish(WriteOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
  }
  finished_.notify_all();
}

}  // namespace vexa::hidraw
