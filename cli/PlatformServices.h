#pragma once
// What the command line needs of the operating system beyond the device
// seam: interrupts, an append-only file that reaches the disk, the host's
// name. Each platform has its own file (cli/linux/, cli/win32/).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "device/HidDevices.h"

namespace vexa::cli {

// Ctrl-C, SIGTERM and SIGHUP (a console close on Windows) set `interrupted`; a
// broken pipe becomes a write error instead of ending the process.
void InstallInterruptHandlers(std::atomic<bool>& interrupted);
// The command has ended and said what it did. Windows ends a process whose
// console is closed as soon as its handler returns, so the handler waits
// (a few seconds at most) for this before it does.
void SignalCommandEnded();

// A file opened only ever to append to. Each line goes out in one write, so
// that two programs appending to the same file interleave whole lines, and
// reaches the disk before Append returns.
class AppendOnlyFile {
 public:
  virtual ~AppendOnlyFile() = default;
  // False, with reason set, when the line could not be written and synced.
  virtual bool Append(const std::string& line, std::string& reason) = 0;
  // Whether `path` still names the file this appends to; false, with reason
  // in words, once it was deleted or another file took its name (what is
  // appended would then reach no reader of the path).
  virtual bool StillAtPath(const std::string& path, std::string& reason) = 0;
};

// Opens (creating it when missing) path, given as UTF-8, for appending.
// Null, with reason set, when it cannot be.
std::unique_ptr<AppendOnlyFile> OpenAppendOnly(const std::string& path, std::string& reason);

// Creates or truncates path for writing a whole document; false with reason.
bool WriteWholeFile(const std::string& path, const std::string& contents, std::string& reason);
// Checks that path can be created or truncated, before any device is touched.
bool CanCreateFile(const std::string& path, std::string& reason);
// Reads a whole file of at most maxBytes; false with reason.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& reason);

// Reads at most maxBytes of a regular file from byte `offset` on (fewer, or
// none, at its end), and its size as it was opened, so that a caller that
// follows it sees it cut short; false with reason.
bool ReadFileFrom(const std::string& path, std::uint64_t offset, std::size_t maxBytes, std::string& contents,
                  std::uint64_t& fileBytes, std::string& reason);

// The regular files directly in the folder at `path` (UTF-8), by name, as
// paths; their subfolders are not entered.
enum class FolderListing { NotAFolder, Listed, Failed };
FolderListing FilesInFolder(const std::string& path, std::vector<std::string>& files, std::string& reason);

// `seconds` in this computer's time zone; false when it cannot be had.
bool LocalCalendarTime(std::time_t seconds, std::tm& local);

// This computer's name as UTF-8; empty when it cannot be had.
std::string HostName();

// This system's HID devices, in its own terms: hidraw on Linux, SetupAPI and
// HID.DLL on Windows (cli/linux/SystemDevices.cpp, cli/win32/SystemDevices.cpp,
// linked into the program only).
std::unique_ptr<HidDevices> SystemHidDevices();

}  // namespace vexa::cli
