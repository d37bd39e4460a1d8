#include "cli/PlatformServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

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

// One write for the whole line, never continued: a line the file takes only
// in part (a full disk, a size limit) stays one fragment, and the next line
// of any writer starts after it on a line of its own.
bool WriteOnce(int fd, const std::string& bytes, std::string& reason) {
  for (;;) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      reason = ErrnoText(errno);
      return false;
    }
    if (static_cast<std::size_t>(wrote) != bytes.size()) {
      reason = "only " + std::to_string(wrote) + " of " + std::to_string(bytes.size()) +
               " bytes were written (the disk may be full)";
      return false;
    }
    return true;
  }
}

// Whether the file ends in the middle of a line (another run's line cut
// short); false when it cannot tell.
bool EndsWithinALine(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

class PosixAppendFile final : public AppendOnlyFile {
 public:
  explicit PosixAppendFile(hidraw::UniqueFd fd) : fd_(std::move(fd)) {}
  bool Append(const std::string& line, std::string& reason) override {
    const std::string record = EndsWithinALine(fd_.get()) ? "\n" + line : line;
    if (!WriteOnce(fd_.get(), record, reason)) return false;
    // A pipe or a terminal has no disk to reach (EINVAL): written is all there is.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
      reason = ErrnoText(errno);
      return false;
    }
    return true;
  }
  bool StillAtPath(const std::string& path, std::string& reason) override {
    struct stat ours {}, named {};
    if (::fstat(fd_.get(), &ours) != 0) {
      reason = ErrnoText(errno);
      return false;
    }
    if (::stat(path.c_str(), &named) != 0) {
      reason = errno == ENOENT ? std::string("it was deleted") : ErrnoText(errno);
      return false;
    }
    if (ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
      reason = "another file took its name";
      return false;
    }
    return true;
  }

 private:
  hidraw::UniqueFd fd_;
};

// Opens a file the command writes (its log, its recording) without waiting:
// a FIFO would hold the open until a reader came, past every interrupt. Only
// a regular file, or a new one, is taken.
hidraw::UniqueFd OpenRegularFileForWriting(const std::string& path, int flags, std::string& reason) {
  hidraw::UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    // ENXIO: a FIFO that no one reads.
    reason = errno == ENXIO ? std::string("not a regular file") : ErrnoText(errno);
    return fd;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return hidraw::UniqueFd();
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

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
  // A file-size limit reached is a write error that stops the command, not
  // a signal that ends it in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
}

void SignalCommandEnded() {}

std::unique_ptr<AppendOnlyFile> OpenAppendOnly(const std::string& path, std::string& reason) {
  // Read access only to see whether the file ends within a line; a log the
  // user may only write to is appended to as it is.
  hidraw::UniqueFd fd = OpenRegularFileForWriting(path, O_RDWR | O_APPEND, reason);
  if (!fd.valid() && errno == EACCES) fd = OpenRegularFileForWriting(path, O_WRONLY | O_APPEND, reason);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixAppendFile>(std::move(fd));
}

bool CanCreateFile(const std::string& path, std::string& reason) {
  return OpenRegularFileForWriting(path, O_WRONLY, reason).valid();
}

bool WriteWholeFile(const std::string& path, const std::string& contents, std::string& reason) {
  hidraw::UniqueFd fd = OpenRegularFileForWriting(path, O_WRONLY | O_TRUNC, reason);
  if (!fd.valid()) return false;
  return WriteAll(fd.get(), contents, reason);
}

namespace {

// Opens a file to read it, only when it is a regular file: never waits on a
// FIFO or a device. Invalid, with reason set, otherwise. Its size as opened
// goes to *bytes when asked for.
hidraw::UniqueFd OpenRegularForReading(const std::string& path, std::string& reason, std::uint64_t* bytes = nullptr) {
  hidraw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    reason = ErrnoText(errno);
    return fd;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return hidraw::UniqueFd();
  }
  if (bytes != nullptr) *bytes = static_cast<std::uint64_t>(status.st_size);
  return fd;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason) {
  const hidraw::UniqueFd fd = OpenRegularForReading(path, reason);
  if (!fd.valid()) return false;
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

bool ReadFileFrom(const std::string& path, std::uint64_t offset, std::size_t maxBytes, std::string& contents,
                  std::uint64_t& fileBytes, std::string& reason) {
  const hidraw::UniqueFd fd = OpenRegularForReading(path, reason, &fileBytes);
  if (!fd.valid()) return false;
  contents.assign(maxBytes, '\0');
  std::size_t done = 0;
  while (done < maxBytes) {
    const ssize_t got = ::pread(fd.get(), contents.data() + done, maxBytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = ErrnoText(errno);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  contents.resize(done);
  return true;
}

FolderListing FilesInFolder(const std::string& path, std::vector<std::string>& files, std::string& reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return FolderListing::NotAFolder;
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (folder == nullptr) {
    reason = ErrnoText(errno);
    return FolderListing::Failed;
  }
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  files.clear();
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string file = prefix + entry->d_name;
    if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) files.push_back(file);
    errno = 0;
  }
  if (errno != 0) {
    reason = ErrnoText(errno);
    return FolderListing::Failed;
  }
  std::sort(files.begin(), files.end());
  return FolderListing::Listed;
}

bool LocalCalendarTime(std::time_t seconds, std::tm& local) { return ::localtime_r(&seconds, &local) != nullptr; }

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vexa::cli
