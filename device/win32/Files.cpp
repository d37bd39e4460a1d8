/*
 * Opens and reads files through the wide API and puts system error codes into words. ReadWholeFile
 * opens through OpenRegularFile, and a failure in either comes back as text in `reason`.
 */
#include "device/win32/Files.h"

#include <string_view>

#include "device/win32/Utf8Text.h"

namespace vexa::win32 {

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // argument, so it must be released with LocalFree.
  const DWORD units =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = units != 0 ? Utf8FromWide(std::wstring_view(text, units)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

FileHandle OpenRegularFile(const std::string& path, DWORD access, DWORD disposition, std::string& reason) {
  FileHandle file(::CreateFileW(WideFromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    reason = ErrorText(::GetLastError());
    return file;
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    reason = "not a regular file";
    // `file` closes the refused handle as it goes out of scope.
    return FileHandle();
  }
  return file;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason) {
  const FileHandle file = OpenRegularFile(path, GENERIC_READ, OPEN_EXISTING, reason);
  if (!file.valid()) return false;
  contents.clear();
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      reason = ErrorText(::GetLastError());
      return false;
    }
    if (got == 0) return true;
    // Checked before appending, so a file of exactly maxBytes passes; a refusal leaves the chunks
    // already read in `contents`.
    if (contents.size() + got > maxBytes) {
      reason = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    contents.append(chunk, got);
  }
}

}  // namespace vexa::win32
