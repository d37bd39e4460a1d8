// The writer over the real overlapped WriteFile, under Wine. Wine presents two
// HID interfaces of its own (a virtual mouse and keyboard, vendor 0x845E) a
// few seconds after its services start; they declare no output report, so a
// write of an output report to them must fail, and the writer must come back
// in time and leave nothing in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/win32/Win32HidPlatform.h"
#include "tests/support/WineHidPaths.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "tests/programming/HandOpenedConnection.h"
#include "tests/support/ForwardingHidPlatform.h"

namespace vexa {

void PrintTo(TransferStatus status, std::ostream* os) { *os << static_cast<int>(status); }

namespace {

// Passes every call to the real platform and keeps count of the writes, so
// that a test can tell whether a request was left in flight.
class WatchedPlatform final : public testing::ForwardingHidPlatform {
 public:
  explicit WatchedPlatform(HidPlatform& real) : ForwardingHidPlatform(real), real_(real) {}

  int writes = 0;
  std::uint32_t lastWriteLength = 0;
  int pendingWrites = 0;   // WriteFile went on in the background
  int finishedWrites = 0;  // GetOverlappedResult saw one of them end
  int cancels = 0;
  std::vector<std::uint32_t> waitTimeouts;  // what each wait asked for

  int WritesInFlight() const { return pendingWrites - finishedWrites; }

  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override {
    ++writes;
    lastWriteLength = length;
    const bool done = ForwardingHidPlatform::WriteFile(device, data, length, written, overlapped);
    if (!done && real_.LastError() == kErrorIoPending) ++pendingWrites;
    return done;
  }
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override {
    const bool succeeded = ForwardingHidPlatform::GetOverlappedResult(device, overlapped, transferred, wait);
    if (succeeded || real_.LastError() != kErrorIoIncomplete) ++finishedWrites;
    return succeeded;
  }
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override {
    waitTimeouts.push_back(timeoutMs);
    return ForwardingHidPlatform::WaitForSingleObject(handle, timeoutMs);
  }
  bool CancelIo(PlatformHandle device) override {
    ++cancels;
    return ForwardingHidPlatform::CancelIo(device);
  }

 private:
  HidPlatform& real_;
};

TEST(Win32Writer, InterfaceWithoutOutputReportFailsInTimeAndLeavesNothingInFlight) {
  Win32HidPlatform real;
  const std::vector<std::string> paths = WaitForWinesOwnPaths(real);
  ASSERT_FALSE(paths.empty()) << "Wine's HID interfaces did not appear in 60 s; " << DescribePresentPaths(real);
  const PackageNumberRecord record = MakePackageNumberRecord();

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    WatchedPlatform hid(real);
    // Opened as a connect leaves it, write timeout 500 ms, with an output
    // report length the interface does not have.
    HandOpenedConnection link(hid, path, 64, ShareMode::Shared);
    ASSERT_TRUE(link.Obtained());

    const TransferStatus status = WritePayload(hid, link.connection, record.data(), record.size());

    EXPECT_THAT(status, ::testing::AnyOf(TransferStatus::Failed, TransferStatus::TimedOut));
    EXPECT_EQ(hid.writes, 1);
    EXPECT_EQ(hid.lastWriteLength, 64u);
    EXPECT_EQ(hid.WritesInFlight(), 0);
    // In time: every wait is bounded, at most the write timeout and then the
    // bounded wait for a cancelled request, never INFINITE.
    EXPECT_THAT(hid.waitTimeouts, ::testing::Each(::testing::Le(kCancelWaitTimeouts * kWriteTimeoutMs)));
    EXPECT_LE(hid.waitTimeouts.size(), 2u);
  }
}

}  // namespace
}  // namespace vexa
