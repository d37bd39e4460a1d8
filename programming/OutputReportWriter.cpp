#include "programming/OutputReportWriter.h"

#include <algorithm>
#include <cstring>

namespace vexa {
namespace {

std::uint8_t NextChunkBytes(std::uint16_t remaining) {
  return static_cast<std::uint8_t>(std::min<std::uint16_t>(remaining, kMaxChunkBytes));
}

// Whether the platform's count of bytes written is a whole report. The
// platform leaves a report id other than 0 out of its count
// (CountedReportBytes); a count that takes the id in as well is whole too,
// and anything less is a report cut short.
bool IsWholeReport(std::uint32_t written, std::uint32_t reportLength, std::uint8_t reportId) {
  return written == CountedReportBytes(reportLength, reportId) || written == reportLength;
}

TransferStatus Judged(bool succeeded, std::uint32_t written, const HidConnection& connection,
                      const OutputReportFrame& frame) {
  const bool whole = IsWholeReport(written, connection.outputReportLength, frame.ReportId());
  return succeeded && whole ? TransferStatus::Ok : TransferStatus::Failed;
}

// Where a write request the caller no longer waits on stands.
enum class RequestState {
  Unfinished,  // still under way
  Stopped,     // finished without sending the whole report: cancelled, or failed
  SentWhole,   // finished having sent the whole report
};

// Asks the platform, without waiting, how the request on the connection's
// overlapped block stands; reportId is that of the report it carries.
RequestState StateOfRequest(HidPlatform& hid, HidConnection& connection, std::uint8_t reportId) {
  std::uint32_t written = 0;
  if (hid.GetOverlappedResult(connection.handle, connection.writeOverlapped, &written, false)) {
    const bool whole = IsWholeReport(written, connection.outputReportLength, reportId);
    return whole ? RequestState::SentWhole : RequestState::Stopped;
  }
  return hid.LastError() == kErrorIoIncomplete ? RequestState::Unfinished : RequestState::Stopped;
}

// The request was given up on: cancel it and wait until it has really
// finished, because until then the platform may still use the frame buffer
// and the connection's overlapped block. A driver that never finishes a
// cancelled request must not hold the caller for ever, so the wait is
// bounded. A request the platform could not cancel (a Linux USB write stays
// in the kernel until the recorder takes it) may finish whole meanwhile.
RequestState CancelAndAwait(HidPlatform& hid, HidConnection& connection, const OutputReportFrame& frame) {
  hid.CancelIo(connection.handle);
  const std::uint32_t bound = kCancelWaitTimeouts * connection.writeTimeoutMs;
  hid.WaitForSingleObject(connection.writeOverlapped.event, bound);
  return StateOfRequest(hid, connection, frame.ReportId());
}

// The write event has fired: the request is finished. Only a success that
// moved the whole report counts as written.
TransferStatus CollectFinishedWrite(HidPlatform& hid, HidConnection& connection, const OutputReportFrame& frame,
                                    WriteDetail& detail) {
  std::uint32_t written = 0;
  const bool succeeded = hid.GetOverlappedResult(connection.handle, connection.writeOverlapped, &written, false);
  if (!succeeded) detail.platformError = hid.LastError();
  return Judged(succeeded, written, connection, frame);
}

TransferStatus AwaitPendingWrite(HidPlatform& hid, HidConnection& connection, OutputReportFrame& frame,
                                 WriteDetail& detail) {
  const std::uint32_t waited = hid.WaitForSingleObject(connection.writeOverlapped.event, connection.writeTimeoutMs);
  if (waited == kWaitObject0) return CollectFinishedWrite(hid, connection, frame, detail);
  if (waited != kWaitTimeout) detail.platformError = hid.LastError();
  const RequestState cancelled = CancelAndAwait(hid, connection, frame);
  if (cancelled == RequestState::Unfinished) {
    connection.unfinishedWriteBuffer = frame.Release();
    return TransferStatus::Failed;
  }
  detail.sentWhileCancelling = cancelled == RequestState::SentWhole;
  return waited == kWaitTimeout ? TransferStatus::TimedOut : TransferStatus::Failed;
}

TransferStatus WriteFrame(HidPlatform& hid, HidConnection& connection, OutputReportFrame& frame, WriteDetail& detail) {
  const std::uint32_t reportLength = connection.outputReportLength;
  std::uint32_t written = 0;
  if (hid.WriteFile(connection.handle, frame.Bytes(), reportLength, &written, connection.writeOverlapped)) {
    return Judged(true, written, connection, frame);
  }
  const std::uint32_t refusal = hid.LastError();
  if (refusal != kErrorIoPending) {
    detail.platformError = refusal;
    detail.refusedAtOnce = true;
    return TransferStatus::Failed;
  }
  return AwaitPendingWrite(hid, connection, frame, detail);
}

}  // namespace

OutputReportFrame::OutputReportFrame(std::uint16_t reportLength)
    : reportLength_(reportLength), bytes_(std::max<std::size_t>(kFrameBufferBytes, reportLength), 0) {}

bool OutputReportFrame::Fits(std::uint8_t chunkBytes) const { return reportLength_ >= kFrameHeaderBytes + chunkBytes; }

void OutputReportFrame::Fill(const std::uint8_t* chunk, std::uint8_t chunkBytes) {
  bytes_[0] = kOutputReportId;
  bytes_[1] = chunkBytes;
  std::memcpy(bytes_.data() + kFrameHeaderBytes, chunk, chunkBytes);
  std::fill(bytes_.begin() + kFrameHeaderBytes + chunkBytes, bytes_.end(), 0);
}

void OutputReportFrame::Assign(const std::uint8_t* report, std::size_t bytes) {
  const std::size_t kept = std::min(bytes, bytes_.size());
  std::copy(report, report + kept, bytes_.begin());
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(kept), bytes_.end(), 0);
}

TransferStatus WriteOutputReport(HidPlatform& hid, HidConnection& connection, OutputReportFrame& frame,
                                 WriteDetail& detail) {
  detail = WriteDetail{};
  if (connection.isOpen == 0) return TransferStatus::NotOpen;
  if (HasUnfinishedWrite(connection)) return TransferStatus::Failed;
  return WriteFrame(hid, connection, frame, detail);
}

TransferStatus WritePayload(HidPlatform& hid, HidConnection& connection, const std::uint8_t* payload,
                            std::uint16_t length) {
  WriteDetail ignored;
  return WritePayload(hid, connection, payload, length, ignored);
}

TransferStatus WritePayload(HidPlatform& hid, HidConnection& connection, const std::uint8_t* payload,
                            std::uint16_t length, WriteDetail& detail) {
  detail = WriteDetail{};
  if (connection.isOpen == 0) return TransferStatus::NotOpen;
  // The overlapped block still belongs to a request the platform never gave back.
  if (HasUnfinishedWrite(connection)) return TransferStatus::Failed;
  OutputReportFrame frame(connection.outputReportLength);
  const std::uint8_t* cursor = payload;
  std::uint16_t remaining = length;
  while (remaining > 0) {
    const std::uint8_t chunkBytes = NextChunkBytes(remaining);
    // A report too short for its frame would cut the chunk off on the wire.
    if (!frame.Fits(chunkBytes)) return TransferStatus::Failed;
    frame.Fill(cursor, chunkBytes);
    const TransferStatus status = WriteFrame(hid, connection, frame, detail);
    if (status != TransferStatus::Ok) {
      // A report that went out while being cancelled completes the payload
      // only if it was the last one.
      if (remaining != chunkBytes) detail.sentWhileCancelling = false;
      return status;
    }
    cursor += chunkBytes;
    remaining = static_cast<std::uint16_t>(remaining - chunkBytes);
  }
  return TransferStatus::Ok;
}

std::optional<bool> AwaitUnfinishedWrite(HidPlatform& hid, HidConnection& connection, std::uint32_t timeoutMs) {
  if (!HasUnfinishedWrite(connection)) return std::nullopt;
  hid.WaitForSingleObject(connection.writeOverlapped.event, timeoutMs);
  const RequestState state = StateOfRequest(hid, connection, connection.unfinishedWriteBuffer.front());
  if (state == RequestState::Unfinished) return std::nullopt;
  connection.unfinishedWriteBuffer.clear();
  return state == RequestState::SentWhole;
}

}  // namespace vexa
