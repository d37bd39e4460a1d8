#pragma once
// A connection opened by hand through the seam, as a successful connect
// leaves it (open device, a read and a write event, report length set), so
// that the writer is tested without the connect code. Closes what it opened.

#include <string>

#include "device/HidConnection.h"
#include "device/HidPlatform.h"

namespace vexa {

class HandOpenedConnection {
 public:
  HandOpenedConnection(HidPlatform& hid, const std::string& path, std::uint16_t outputReportLength,
                       ShareMode share = ShareMode::Exclusive)
      : hid_(hid),
        device_(hid.OpenDevice(path.c_str(), share)),
        readEvent_(hid.CreateAutoResetEvent()),
        writeEvent_(hid.CreateAutoResetEvent()) {
    connection.handle = device_;
    connection.isOpen = Obtained() ? 1 : 0;
    connection.readTimeoutMs = kReadTimeoutMs;
    connection.writeTimeoutMs = kWriteTimeoutMs;
    connection.readOverlapped.event = readEvent_;
    connection.writeOverlapped.event = writeEvent_;
    connection.inputReportLength = 64;
    connection.outputReportLength = outputReportLength;
  }

  ~HandOpenedConnection() {
    if (device_ != kInvalidHandle) hid_.CloseHandle(device_);
    if (readEvent_ != 0) hid_.CloseHandle(readEvent_);
    if (writeEvent_ != 0) hid_.CloseHandle(writeEvent_);
  }

  HandOpenedConnection(const HandOpenedConnection&) = delete;
  HandOpenedConnection& operator=(const HandOpenedConnection&) = delete;

  // The device and both events were obtained.
  bool Obtained() const { return device_ != kInvalidHandle && readEvent_ != 0 && writeEvent_ != 0; }

  HidConnection connection;

 private:
  HidPlatform& hid_;
  const PlatformHandle device_;
  const PlatformHandle readEvent_;
  const PlatformHandle writeEvent_;
};

}  // namespace vexa
