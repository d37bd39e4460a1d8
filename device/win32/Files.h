#pragma once
// Files through the wide calls, for the command line and the simulated
// dialog alike: a handle closed when it goes, the system's words for an error,
// and reading a file whole within a bound.

#include <windows.h>

#include <cstddef>
#include <string>

namespace vexa::win32 {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The system's message for an error code, without its closing period; "error
// N" when the system has none.
std::string ErrorText(DWORD error);

// Opens `path` (UTF-8) and keeps it only when it is a file on a disk, or a
// new one: a pipe, a console or a device in its place is refused, so that a
// name can never make a program read from or write to one. Invalid, with
// `reason` set, otherwise.
FileHandle OpenRegularFile(const std::string& path, DWORD access, DWORD disposition, std::string& reason);

// The whole of a regular file into `contents`; refused, with `reason` set,
// when it cannot be read or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason);

}  // namespace vexa::win32
