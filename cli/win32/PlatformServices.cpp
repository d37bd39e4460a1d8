#include "cli/PlatformServices.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "device/win32/Files.h"
#include "device/win32/Utf8Text.h"

namespace vexa::cli {
namespace {

using win32::ErrorText;
using win32::FileHandle;
using win32::OpenRegularFile;

std::atomic<bool>* g_interrupted = nullptr;
HANDLE g_commandEnded = nullptr;  // manual-reset, for the life of the process

// A folder's search, closed when it goes.
struct FindHandle {
  explicit FindHandle(HANDLE found) : handle(found) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
  const HANDLE handle;
};

// Windows gives a closing console's handler about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (g_interrupted != nullptr) g_interrupted->store(true);
  // Ctrl-C and Ctrl-Break: the command ends by itself, reporting what it
  // did. A closing console, a logoff or a shutdown end the process as soon
  // as this returns: let the command finish its attempt and its log first.
  const bool endsOnReturn = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (endsOnReturn && g_commandEnded != nullptr) ::WaitForSingleObject(g_commandEnded, kCloseGraceMs);
  return TRUE;
}

bool WriteAll(HANDLE file, const std::string& bytes, std::string& reason) {
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    reason = ErrorText(::GetLastError());
    return false;
  }
  return true;
}

// Whether the file ends in the middle of a line (another run's line cut
// short); false when it cannot tell.
bool EndsWithinALine(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart == 0) return false;
  // The handle's own position is only ever read from: its writes, which
  // have append access alone, go to the end wherever it stands.
  LARGE_INTEGER lastByte{};
  lastByte.QuadPart = size.QuadPart - 1;
  if (!::SetFilePointerEx(file, lastByte, nullptr, FILE_BEGIN)) return false;
  char last = '\n';
  DWORD got = 0;
  return ::ReadFile(file, &last, 1, &got, nullptr) && got == 1 && last != '\n';
}

// One WriteFile for the whole line, never continued: a line the file takes
// only in part stays one fragment, and the next line starts on its own.
class Win32AppendFile final : public AppendOnlyFile {
 public:
  explicit Win32AppendFile(FileHandle file) : file_(std::move(file)) {}
  bool Append(const std::string& line, std::string& reason) override {
    const std::string record = EndsWithinALine(file_.get()) ? "\n" + line : line;
    if (!WriteAll(file_.get(), record, reason)) return false;
    if (!::FlushFileBuffers(file_.get())) {
      reason = ErrorText(::GetLastError());
      return false;
    }
    return true;
  }
  bool StillAtPath(const std::string& path, std::string& reason) override {
    // Opened for no access at all: a file another program holds without
    // sharing still answers who it is.
    const FileHandle named(::CreateFileW(win32::WideFromUtf8(path).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named.valid()) {
      const DWORD error = ::GetLastError();
      reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::string("it was deleted")
                                                                              : ErrorText(error);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
    if (!::GetFileInformationByHandle(file_.get(), &ours) || !::GetFileInformationByHandle(named.get(), &theirs)) {
      reason = ErrorText(::GetLastError());
      return false;
    }
    if (ours.dwVolumeSerialNumber != theirs.dwVolumeSerialNumber || ours.nFileIndexHigh != theirs.nFileIndexHigh ||
        ours.nFileIndexLow != theirs.nFileIndexLow) {
      reason = "another file took its name";
      return false;
    }
    return true;
  }

 private:
  FileHandle file_;
};

}  // namespace

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
  g_interrupted = &interrupted;
  g_commandEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void SignalCommandEnded() {
  if (g_commandEnded != nullptr) ::SetEvent(g_commandEnded);
}

std::unique_ptr<AppendOnlyFile> OpenAppendOnly(const std::string& path, std::string& reason) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  // Read access only to see whether the file ends within a line.
  FileHandle file = OpenRegularFile(path, FILE_APPEND_DATA | FILE_READ_DATA, OPEN_ALWAYS, reason);
  if (!file.valid()) file = OpenRegularFile(path, FILE_APPEND_DATA, OPEN_ALWAYS, reason);
  if (!file.valid()) return nullptr;
  return std::make_unique<Win32AppendFile>(std::move(file));
}

bool CanCreateFile(const std::string& path, std::string& reason) {
  const FileHandle file = OpenRegularFile(path, GENERIC_WRITE, OPEN_ALWAYS, reason);
  return file.valid();
}

bool WriteWholeFile(const std::string& path, const std::string& contents, std::string& reason) {
  const FileHandle file = OpenRegularFile(path, GENERIC_WRITE, CREATE_ALWAYS, reason);
  if (!file.valid()) return false;
  return WriteAll(file.get(), contents, reason);
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason) {
  return win32::ReadWholeFile(path, maxBytes, contents, reason);
}

bool ReadFileFrom(const std::string& path, std::uint64_t offset, std::size_t maxBytes, std::string& contents,
                  std::uint64_t& fileBytes, std::string& reason) {
  const FileHandle file = OpenRegularFile(path, GENERIC_READ, OPEN_EXISTING, reason);
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) {
    reason = ErrorText(::GetLastError());
    return false;
  }
  fileBytes = static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) {
    reason = ErrorText(::GetLastError());
    return false;
  }
  contents.assign(maxBytes, '\0');
  std::size_t done = 0;
  while (done < maxBytes) {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(maxBytes - done, 1u << 20));
    if (!::ReadFile(file.get(), contents.data() + done, ask, &got, nullptr)) {
      reason = ErrorText(::GetLastError());
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  contents.resize(done);
  return true;
}

FolderListing FilesInFolder(const std::string& path, std::vector<std::string>& files, std::string& reason) {
  const std::wstring wide = win32::WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderListing::NotAFolder;
  }
  const bool separated = !path.empty() && (path.back() == '\\' || path.back() == '/');
  const std::string prefix = separated ? path : path + "\\";
  WIN32_FIND_DATAW found{};
  const FindHandle search(::FindFirstFileW((win32::WideFromUtf8(prefix) + L"*").c_str(), &found));
  files.clear();
  if (search.handle == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return FolderListing::Listed;
    reason = ErrorText(::GetLastError());
    return FolderListing::Failed;
  }
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) continue;
    files.push_back(prefix + win32::Utf8FromWide(found.cFileName));
  } while (::FindNextFileW(search.handle, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    reason = ErrorText(::GetLastError());
    return FolderListing::Failed;
  }
  std::sort(files.begin(), files.end());
  return FolderListing::Listed;
}

bool LocalCalendarTime(std::time_t seconds, std::tm& local) { return ::localtime_s(&local, &seconds) == 0; }

std::string HostName() {
  wchar_t name[256] = {};
  DWORD units = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &units)) return {};
  return win32::Utf8FromWide(std::wstring_view(name, units));
}

}  // namespace vexa::cli
