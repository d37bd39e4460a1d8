#pragma once
// One open connection to the recorder: the device handle with everything an
// overlapped write of output reports needs.
//
// Calling order: PrepareHidConnection, a connect (the dialog's ConnectRecorder
// in device/dialog/RecorderConnect.h, or ConnectOpenedInterface, as the
// command line's devices over the seam do), then (only when it gave Ok) any
// number of writes, then CloseRecorder.

#include <cstdint>
#include <vector>

#include "device/HidPlatform.h"
#include "device/TransferStatus.h"

namespace vexa {

inline constexpr std::uint32_t kReadTimeoutMs = 600;
inline constexpr std::uint32_t kWriteTimeoutMs = 500;

struct HidConnection {
  PlatformHandle handle = 0;
  std::int32_t isOpen = 0;
  std::uint32_t readTimeoutMs = 0;   // no operation reads from the recorder
  std::uint32_t writeTimeoutMs = 0;  // bounds each wait of the report writer
  OverlappedBlock readOverlapped{};
  OverlappedBlock writeOverlapped{};
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;  // every write has exactly this length
  // The buffer of a cancelled write that the platform never finished. While
  // it is set, the platform may still read this buffer and write this
  // record's overlapped block, so neither may ever be freed: the record is
  // kept for the life of the process, and no further write starts on it.
  std::vector<std::uint8_t> unfinishedWriteBuffer;
};

inline bool HasUnfinishedWrite(const HidConnection& connection) { return !connection.unfinishedWriteBuffer.empty(); }

// Makes a record ready for a connect: closed, no events, no report
// lengths, the default timeouts wherever none is set.
void PrepareHidConnection(HidConnection& connection);

// Makes an interface already opened and identified by the caller the
// record's connection: creates the events and takes the report lengths, as
// ConnectRecorder does once it has found its interface. The record takes
// the handle in every case (it is closed again when the events cannot be
// created: Failed). InUse when the record is already open.
TransferStatus ConnectOpenedInterface(HidPlatform& hid, HidConnection& connection, PlatformHandle device);

// Releases what a connect obtained; does nothing on a closed record.
void CloseRecorder(HidPlatform& hid, HidConnection& connection);

}  // namespace vexa
