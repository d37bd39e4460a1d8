#include "device/HidConnection.h"

#include "device/PreparsedGuard.h"
#include "device/ScopedHandle.h"

namespace vexa {
namespace {

// The deepest input report queue the HID class driver accepts: 200 on NT 5.0,
// 512 on NT 5.1 and 5.2. Later versions keep their own default.
constexpr std::uint32_t kInputBuffersNt50 = 200;
constexpr std::uint32_t kInputBuffersNt51Up = 512;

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
