#include "cli/PlatformServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "device/linux/UniqueFd.h"

namespace vexa::cli {
namespace {

std::atomic<bool>* g_interrupted = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  if (g_interrupted != nullptr) g_interrupted->store(true);
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool WriteAll(int fd, const std::string& bytes, std::string& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      reason = wrote < 0 ? ErrnoText(errno) : "nothing was written";
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

class PosixAppendFile final : public AppendOnlyFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  bool Append(const std::string& line, std::string& reason) override {
    if (!WriteAll(fd_.get(), line, reason)) return false;
    // A pipe or a terminal has no disk to reach (EINVAL): written is all there is.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
      reason = ErrnoText(errno);
      return false;
    }
    return true;
  }

 private:
  hidraw::UniqueFd fd_;
};

}  // namespace

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
  g_interrupted = &interrupted;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The terminal closed or an SSH session dropped: a write under way is still
  // awaited, and its verdict and log line written, as for SIGTERM.
  ::sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void SignalCommandEnded() {}

std::unique_ptr<AppendOnlyFile> OpenAppendOnly(const std::string& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    reason = ErrnoText(errno);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd);
}

bool CanCreateFile(const std::string& path, std::string& reason) {
  hidraw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    reason = ErrnoText(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& contents, std::string& reason) {
  hidraw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    reason = ErrnoText(errno);
    return false;
  }
  return WriteAll(fd.get(), contents, reason);
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason) {
  // Never waits on a FIFO or a device: only a regular file is read.
  hidraw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    reason = ErrnoText(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  contents.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = ErrnoText(errno);
      return false;
    }
    if (got == 0) return true;
    if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
      reason = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    contents.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vexa::cli
