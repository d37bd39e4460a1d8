// Preloaded into vexa-update by the process tests (LD_PRELOAD): notes every
// write() and fsync() the program makes to its log and its standard streams,
// in order, so that a test sees from outside the process what reached the
// file and when (the page cache would hide a missing fsync or a record
// written in two pieces).
//
//   VEXA_TRACE_FILE=FILE   where the notes go, one line each:
//                          "write log BYTES LINES" (LINES: the line ends in
//                          the bytes, "+" after them when the bytes end
//                          mid-line), "fsync log", "write stdout TEXT",
//                          "write stderr TEXT" (TEXT with \n written as \\n;
//                          the standard streams as stdio is handed them)
//   VEXA_TRACE_LOG=PATH    the log the program was given
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using SyncFunction = int (*)(int);
using StdioWriteFunction = size_t (*)(const void*, size_t, size_t, FILE*);

// What the descriptor is to the test: "log", "stdout", "stderr" or empty.
std::string TargetOf(int fd) {
  if (fd == STDOUT_FILENO) return "stdout";
  if (fd == STDERR_FILENO) return "stderr";
  const char* log = std::getenv("VEXA_TRACE_LOG");
  if (log == nullptr) return {};
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length)) == log ? "log" : std::string();
}

void Note(const std::string& line) {
  const char* trace = std::getenv("VEXA_TRACE_FILE");
  if (trace == nullptr) return;
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const long wrote = ::syscall(SYS_write, fd, text.data(), text.size());
  ::syscall(SYS_close, fd);
}

std::string Described(const std::string& target, const void* buffer, size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  if (target == "log") {
    std::size_t lines = 0;
    for (size_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
    const bool midLine = count > 0 && bytes[count - 1] != '\n';
    return "write log " + std::to_string(count) + " " + std::to_string(lines) + (midLine ? "+" : "");
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) text += bytes[i] == '\n' ? std::string("\\n") : std::string(1, bytes[i]);
  return "write " + target + " " + text;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
  const std::string target = TargetOf(fd);
  if (!target.empty()) Note(Described(target, buffer, count));
  return real(fd, buffer, count);
}

// The standard streams are written through stdio, whose own write() calls
// stay inside the C library: their text is noted as the program hands it over.
extern "C" size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  static const auto real = reinterpret_cast<StdioWriteFunction>(::dlsym(RTLD_NEXT, "fwrite"));
  const int fd = ::fileno(stream);
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) Note(Described(TargetOf(fd), buffer, size * count));
  return real(buffer, size, count, stream);
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "fsync"));
  const int result = real(fd);
  if (TargetOf(fd) == "log") Note(result == 0 ? "fsync log" : "fsync log failed");
  return result;
}
