#include "device/HidConnection.h"

#include <cstring>

#include "device/DecimalText.h"
#include "device/DeviceOpen.h"
#include "device/PreparsedGuard.h"
#include "device/Recorder.h"
#include "device/RecorderLookup.h"
#include "device/ScopedHandle.h"
#include "device/SerialNumber.h"

namespace vexa {
namespace {

// The deepest input report queue the HID class driver accepts: 200 on NT 5.0,
// 512 on NT 5.1 and 5.2. Later versions keep their own default.
constexpr std::uint32_t kInputBuffersNt50 = 200;
constexpr std::uint32_t kInputBuffersNt51Up = 512;

// A requested serial text of one character names no serial number but the
// first recorder without one, unless it is a digit from 1 to 9; a recorder
// whose serial number is that very character is found as well.
bool Matches(const SerialText& own, const SerialText& requested) {
  if (std::strcmp(own, requested) == 0) return true;
  const bool oneCharacter = requested[0] != '\0' && requested[1] == '\0';
  return oneCharacter && own[0] == '\0' && LeadingDecimal(requested) == 0;
}

void CopyRequested(const char* serialText, SerialText& requested) {
  std::size_t length = 0;
  while (length + 1 < sizeof requested && serialText[length] != '\0') ++length;
  std::memcpy(requested, serialText, length);
  requested[length] = '\0';
}

struct Search {
  PlatformHandle device = kInvalidHandle;  // the matching interface, opened exclusively if it could be
  bool metHeldInterface = false;
};

// Walks the present interfaces for the first recorder whose serial text
// matches; every other interface opened on the way is closed again. One held
// without sharing elsewhere is passed by: it may not be the one asked for.
Search FindRecorder(HidPlatform& hid, const SerialText& requested) {
  Search search;
  for (std::uint32_t index = 0; index < kMaxMemberIndex; ++index) {
    DevicePathBuffer path = {};
    if (LookupRecorderPath(hid, index, path) != kLookupFound) continue;
    std::uint32_t lastError = 0;
    ScopedHandle device(hid, OpenRecorderPath(hid, path, lastError, 1));
    if (!device.valid()) {
      search.metHeldInterface = search.metHeldInterface || lastError == kErrorSharingViolation;
      continue;
    }
    SerialText own = {};
    if (!ReadSerialText(hid, device.get(), own)) continue;
    if (Matches(own, requested)) {
      search.device = device.release();
      return search;
    }
  }
  return search;
}

void TakeReportLengths(HidPlatform& hid, PreparsedData data, HidConnection& connection) {
  HidCapabilities caps;
  if (hid.GetCapabilities(data, caps) != kHidStatusSuccess) return;
  if (caps.inputReportByteLength != 0) connection.inputReportLength = caps.inputReportByteLength;
  if (caps.outputReportByteLength != 0) connection.outputReportLength = caps.outputReportByteLength;
}

void SizeInputBuffering(HidPlatform& hid, PlatformHandle device) {
  PlatformVersion version;
  if (!hid.GetPlatformVersion(version)) return;
  if (version.platformId != kPlatformWin32Nt || version.majorVersion != 5) return;
  hid.SetInputBufferCount(device, version.minorVersion == 0 ? kInputBuffersNt50 : kInputBuffersNt51Up);
}

}  // namespace

void PrepareHidConnection(HidConnection& connection) {
  connection.handle = 0;
  connection.isOpen = 0;
  connection.readOverlapped = OverlappedBlock{};
  connection.writeOverlapped = OverlappedBlock{};
  connection.inputReportLength = 0;
  connection.outputReportLength = 0;
  if (connection.readTimeoutMs == 0) connection.readTimeoutMs = kReadTimeoutMs;
  if (connection.writeTimeoutMs == 0) connection.writeTimeoutMs = kWriteTimeoutMs;
}

TransferStatus ConnectRecorder(HidPlatform& hid, HidConnection& connection, const char* serialText) {
  SerialText requested;
  CopyRequested(serialText, requested);
  if (connection.isOpen != 0) return TransferStatus::InUse;

  const Search search = FindRecorder(hid, requested);
  if (search.device == kInvalidHandle) {
    return search.metHeldInterface ? TransferStatus::InUse : TransferStatus::NotFound;
  }
  return ConnectOpenedInterface(hid, connection, search.device);
}

TransferStatus ConnectOpenedInterface(HidPlatform& hid, HidConnection& connection, PlatformHandle opened) {
  ScopedHandle device(hid, opened);
  if (connection.isOpen != 0) return TransferStatus::InUse;
  // Without both events no write could be waited for: give everything back.
  ScopedHandle readEvent(hid, hid.CreateAutoResetEvent());
  if (!readEvent.valid()) return TransferStatus::Failed;
  ScopedHandle writeEvent(hid, hid.CreateAutoResetEvent());
  if (!writeEvent.valid()) return TransferStatus::Failed;

  connection.handle = device.release();
  connection.isOpen = 1;
  connection.readOverlapped.event = readEvent.release();
  connection.writeOverlapped.event = writeEvent.release();

  // Connected from here on; what follows only tunes the connection.
  PreparsedGuard preparsed(hid, connection.handle);
  if (!preparsed.obtained()) return TransferStatus::Ok;
  TakeReportLengths(hid, preparsed.get(), connection);
  SizeInputBuffering(hid, connection.handle);
  return TransferStatus::Ok;
}

void CloseRecorder(HidPlatform& hid, HidConnection& connection) {
  if (connection.isOpen != 1) return;
  if (connection.handle == kInvalidHandle || connection.handle == 0) return;
  hid.ResetEvent(connection.readOverlapped.event);
  hid.ResetEvent(connection.writeOverlapped.event);
  hid.CloseHandle(connection.handle);
  hid.CloseHandle(connection.readOverlapped.event);
  hid.CloseHandle(connection.writeOverlapped.event);
  // The event fields keep their closed values; isOpen says they mean nothing.
  connection.handle = kInvalidHandle;
  connection.isOpen = 0;
}

}  // namespace vexa
