// Preloaded into vexa-update by a kernel case (LD_PRELOAD): holds one open of
// a hidraw node until the case has acted, for example unplugged the recorder
// between the search and the connect.
//
//   VEXA_PAUSE_TRACE=FILE        each hidraw open's path is appended to FILE
//   VEXA_PAUSE_AT=N              the Nth hidraw open (from 1) waits...
//   VEXA_PAUSE_FILE=FILE         ...after creating FILE, until FILE is gone
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

int hidrawOpens = 0;

void Trace(const char* path) {
  const char* trace = std::getenv("VEXA_PAUSE_TRACE");
  if (!trace) return;
  const int fd = ::syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t a = ::write(fd, path, std::strlen(path));
  [[maybe_unused]] const ssize_t b = ::write(fd, "\n", 1);
  ::close(fd);
}

void PauseIfAsked() {
  const char* at = std::getenv("VEXA_PAUSE_AT");
  const char* file = std::getenv("VEXA_PAUSE_FILE");
  if (!at || !file || std::atoi(at) != hidrawOpens) return;
  const int fd = ::syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  while (::access(file, F_OK) == 0) ::usleep(5000);
}

int Open(const char* name, const char* path, int flags, mode_t mode) {
  if (std::strncmp(path, "/dev/hidraw", 11) == 0) {
    ++hidrawOpens;
    Trace(path);
    PauseIfAsked();
  }
  static const auto real = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Open("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Open("open64", path, flags, mode);
}
