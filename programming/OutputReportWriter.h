#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/HidConnection.h"
#include "device/HidPlatform.h"
#include "device/Recorder.h"
#include "device/TransferStatus.h"

namespace vexa {

// Report id, length byte and chunk make a 64-byte report.
inline constexpr std::size_t kFrameHeaderBytes = 2;
inline constexpr std::uint8_t kMaxChunkBytes = 62;
inline constexpr std::size_t kFrameBufferBytes = 260;

// One output report as it goes to the recorder: report id, chunk length, the
// chunk, and zeros to the end of the buffer, so that no byte of an earlier
// frame or of stale memory reaches the device. The buffer holds at least a
// whole report of the declared length, so a write of that length never reads
// past it.
class OutputReportFrame {
 public:
  explicit OutputReportFrame(std::uint16_t reportLength);

  // Whether a report of the declared length has room for a chunk of this size.
  bool Fits(std::uint8_t chunkBytes) const;
  void Fill(const std::uint8_t* chunk, std::uint8_t chunkBytes);
  // Takes a report framed already, its id first; bytes past the buffer are
  // left out, and the buffer's rest is zero.
  void Assign(const std::uint8_t* report, std::size_t bytes);
  const std::uint8_t* Bytes() const { return bytes_.data(); }
  std::uint8_t ReportId() const { return bytes_[0]; }
  // Hands the buffer over, for a request that may still be reading it.
  std::vector<std::uint8_t> Release() { return std::move(bytes_); }

 private:
  std::uint16_t reportLength_;
  std::vector<std::uint8_t> bytes_;
};

// Sends `payload` to the connected recorder as output reports of the
// connection's output report length, one chunk of at most 62 bytes each, and
// stops at the first report that is not written in full.
//   Ok        every report written (also when there is nothing to send)
//   NotOpen   the connection is not open; nothing was sent
//   TimedOut  a write was still pending at the connection's write timeout
//   Failed    a write was refused, failed, came up short, or the report
//             length has no room for the frame
// A write is whole when the platform counts the report's length without its
// id byte (CountedReportBytes, as Windows' HID class driver counts) or with
// it; a smaller count is a write cut short.
// A pending write that is given up is cancelled and waited for, at most
// kCancelWaitTimeouts write timeouts. One that finishes whole in that wait
// (the platform could not cancel it) is still given up, and WriteDetail's
// sentWhileCancelling tells it. When it has still not finished, the
// result is Failed and the frame buffer goes to the connection's
// unfinishedWriteBuffer: the platform may still use it and the overlapped
// block, so the caller must keep the connection alive for good (see
// KeepForProcessLife). A connection with such a write takes no more writes
// (Failed, nothing sent). The connection stays open whatever the outcome.
inline constexpr std::uint32_t kCancelWaitTimeouts = 4;
TransferStatus WritePayload(HidPlatform& hid, HidConnection& connection, const std::uint8_t* payload,
                            std::uint16_t length);
// How a write that failed went wrong, for callers that explain it.
struct WriteDetail {
  // The platform's error code where one was seen; 0 for a timeout, a short
  // write or a report too short for its frame.
  std::uint32_t platformError = 0;
  bool refusedAtOnce = false;  // the request was refused without going pending
  // The last report, given up on (TimedOut or Failed), finished whole while
  // its cancel was awaited: the whole payload reached the recorder after all.
  bool sentWhileCancelling = false;
};
TransferStatus WritePayload(HidPlatform& hid, HidConnection& connection, const std::uint8_t* payload,
                            std::uint16_t length, WriteDetail& detail);

// One report framed already (OutputReportFrame::Assign) sent as WritePayload
// sends each of its reports, with the same judgement, cancel and wait; on a
// connection whose earlier write the platform still holds, Failed with
// nothing sent.
TransferStatus WriteOutputReport(HidPlatform& hid, HidConnection& connection, OutputReportFrame& frame,
                                 WriteDetail& detail);

// A write WritePayload gave up on while the platform still held it (the
// connection's unfinishedWriteBuffer is set): waits at most timeoutMs more
// for the platform to give it back. Nothing while it still has not; once it
// has, whether the whole report went out after all, and the buffer is let go
// (the platform no longer uses it or the overlapped block).
std::optional<bool> AwaitUnfinishedWrite(HidPlatform& hid, HidConnection& connection, std::uint32_t timeoutMs);

}  // namespace vexa
