// Overlapped writes on hidraw nodes: captured in a regular file, held up by a
// full FIFO until the timeout, completed when the FIFO drains, taken by a node
// that never polls writable, cancelled, refused by the node; and the
// provider's events.
//
// What the full-FIFO tests show, and what they do not: a full FIFO makes
// write() fail with EAGAIN, so the provider's retry loop runs and hears a
// cancel between two tries. A real hidraw node never answers so: its write
// is synchronous, the provider's thread sits inside write() until the device
// takes the report, and CloseHandle joins that thread. These tests check the
// provider's loop, cancel and clean-up over a node that refuses for now; what
// a stuck write does on a real node is for the real-kernel run (tests/kernel)
// to settle, not for them.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/HidConnection.h"
#include "device/dialog/RecorderConnect.h"
#include "device/dialog/RecorderLookup.h"
#include "device/linux/LinuxHidPlatform.h"
#include "programming/OutputReportWriter.h"
#include "programming/PackageNumberRecord.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/support/ThreadCount.h"

namespace vexa {

void PrintTo(TransferStatus status, std::ostream* os) { *os << static_cast<int>(status); }

namespace {

using namespace testing_hidraw;
using Clock = std::chrono::steady_clock;

// Threads of this process, as the kernel counts them.
using testing::ThreadBaseline;
using testing::ThreadCount;
using testing::ThreadCountOnceAtMost;

// The recorder's record as one output report of `reportLength` bytes.
Bytes ExpectedFrame(std::uint16_t reportLength) {
  const PackageNumberRecord record = MakePackageNumberRecord();
  Bytes frame(reportLength, 0);
  frame[0] = kOutputReportId;
  frame[1] = static_cast<std::uint8_t>(record.size());
  std::copy(record.begin(), record.end(), frame.begin() + 2);
  return frame;
}

TransferStatus WriteRecord(HidPlatform& hid, HidConnection& connection) {
  const PackageNumberRecord record = MakePackageNumberRecord();
  return WritePayload(hid, connection, record.data(), static_cast<std::uint16_t>(record.size()));
}

// A connected recorder on a fake tree; closes what it connected.
class ConnectedRecorder {
 public:
  explicit ConnectedRecorder(FakeHid recorder) : hid_(Lay(tree_, std::move(recorder)), tree_.dev()) {
    PrepareHidConnection(connection);
    status = ConnectRecorder(hid_, connection, "A1");
  }
  ~ConnectedRecorder() { CloseRecorder(hid_, connection); }

  LinuxHidPlatform& hid() { return hid_; }
  const FakeHidrawTree& tree() const { return tree_; }

  HidConnection connection;
  TransferStatus status = TransferStatus::Failed;

 private:
  static std::filesystem::path Lay(FakeHidrawTree& tree, FakeHid recorder) {
    tree.AddUsbDevice({std::move(recorder)});
    return tree.sysfs();
  }

  FakeHidrawTree tree_;
  LinuxHidPlatform hid_;
};

FakeHid RecorderOn(NodeKind node, Bytes descriptor = RecorderDescriptor()) {
  FakeHid recorder = RecorderHid(0, "A1", std::move(descriptor));
  recorder.node = node;
  return recorder;
}

// Everything a non-blocking pipe holds now.
Bytes DrainPipe(int fd) {
  Bytes drained;
  std::uint8_t chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) drained.insert(drained.end(), chunk, chunk + got);
  return drained;
}

// Another open of a FIFO node whose pipe it fills, so that the next write
// finds no room (EAGAIN, which a real hidraw node never answers); reading
// makes room again.
class FullPipe {
 public:
  explicit FullPipe(const std::filesystem::path& fifo) : fd_(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);  // one page: quick to fill
    const std::vector<std::uint8_t> filler(4096, kFiller);
    ssize_t wrote = 0;
    while ((wrote = ::write(fd_, filler.data(), filler.size())) > 0) filled_ += static_cast<std::size_t>(wrote);
    while (::write(fd_, filler.data(), 1) > 0) ++filled_;
  }
  ~FullPipe() { ::close(fd_); }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  bool full() const {
    const std::uint8_t probe = 0;
    return fd_ >= 0 && ::write(fd_, &probe, 1) < 0 && errno == EAGAIN;
  }

  static constexpr std::uint8_t kFiller = 0xEE;

  // What the pipe held when full.
  Bytes Filler() const { return Bytes(filled_, kFiller); }

  // Everything in the pipe now, which makes room for the next write.
  Bytes Drain() { return DrainPipe(fd_); }

 private:
  int fd_;
  std::size_t filled_ = 0;
};

Bytes WithoutFiller(const Bytes& drained) {
  Bytes rest;
  for (std::uint8_t byte : drained) {
    if (byte != FullPipe::kFiller || !rest.empty()) rest.push_back(byte);
  }
  return rest;
}

// --- through the report writer ---------------------------------------------------------

struct CaptureCase {
  const char* name;
  Bytes descriptor;
  std::uint16_t reportLength;  // what Windows would state, and what reaches the node
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

const CaptureCase kCaptureCases[] = {
    {"RecorderReports", RecorderDescriptor(), 64},
    {"ShortReportsWithoutIds", VendorReports(64, 32), 33},
    {"LongReports", VendorReports(8, 255, 0x3F), 256},
};

class WriteCapturedAtNode : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(WriteCapturedAtNode, IsExactlyTheFrameOfTheOutputReportLength) {
  ConnectedRecorder recorder(RecorderOn(NodeKind::RegularFile, GetParam().descriptor));
  ASSERT_EQ(recorder.status, TransferStatus::Ok);
  ASSERT_EQ(recorder.connection.outputReportLength, GetParam().reportLength);

  EXPECT_EQ(WriteRecord(recorder.hid(), recorder.connection), TransferStatus::Ok);
  EXPECT_EQ(ReadAll(recorder.tree().Node(0)), ExpectedFrame(GetParam().reportLength));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteCapturedAtNode, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidrawWrite, FullFifoRefusingUntilTheTimeoutTimesOutAndLeavesNothingRunning) {
  const int threadsBefore = ThreadBaseline();
  std::optional<Bytes> leftInPipe;
  {
    ConnectedRecorder recorder(RecorderOn(NodeKind::Fifo));
    ASSERT_EQ(recorder.status, TransferStatus::Ok);
    FullPipe pipe(recorder.tree().Node(0));
    ASSERT_TRUE(pipe.full());

    // Waited its timeout: a timer cannot end the wait early, whatever the load.
    // How long past it the write came back is not asserted: that is speed.
    const auto start = Clock::now();
    EXPECT_EQ(WriteRecord(recorder.hid(), recorder.connection), TransferStatus::TimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kWriteTimeoutMs - 20));
    leftInPipe = WithoutFiller(pipe.Drain());
  }
  EXPECT_EQ(leftInPipe, Bytes{}) << "the cancelled report still reached the node";
  EXPECT_EQ(ThreadCountOnceAtMost(threadsBefore), threadsBefore);
}

// Another open of a FIFO node whose one-page pipe holds a partial page: poll
// never reports room (the pipe's only slot is taken), yet a short write still
// goes in, merged into that page. So behaves a hidraw node of a kernel from
// before early 2020, which never polls writable but takes every report.
class NeverPollsWritable {
 public:
  explicit NeverPollsWritable(const std::filesystem::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    ::write(fd_, &kMarker, 1);
  }
  ~NeverPollsWritable() { ::close(fd_); }
  NeverPollsWritable(const NeverPollsWritable&) = delete;
  NeverPollsWritable& operator=(const NeverPollsWritable&) = delete;

  bool pollsWritable() const {
    pollfd watched{fd_, POLLOUT, 0};
    return ::poll(&watched, 1, 0) != 0;
  }

  static constexpr std::uint8_t kMarker = 0xA5;

  // Everything in the pipe.
  Bytes Drain() { return DrainPipe(fd_); }

 private:
  int fd_;
};

TEST(HidrawWrite, NodeThatNeverPollsWritableStillTakesTheReport) {
  ConnectedRecorder recorder(RecorderOn(NodeKind::Fifo));
  ASSERT_EQ(recorder.status, TransferStatus::Ok);
  NeverPollsWritable node(recorder.tree().Node(0));
  ASSERT_FALSE(node.pollsWritable());

  EXPECT_EQ(WriteRecord(recorder.hid(), recorder.connection), TransferStatus::Ok);
  Bytes expected{NeverPollsWritable::kMarker};
  const Bytes frame = ExpectedFrame(64);
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(node.Drain(), expected);
}

TEST(HidrawWrite, NodeThatRefusesTheWriteFails) {
  FakeHid recorder = RecorderOn(NodeKind::RegularFile);
  recorder.nodeLinkTarget = "/dev/full";  // every write: no space left
  ConnectedRecorder connected(recorder);
  ASSERT_EQ(connected.status, TransferStatus::Ok);
  std::uint32_t written = 99;

  EXPECT_FALSE(connected.hid().WriteFile(connected.connection.handle, ExpectedFrame(64).data(), 64, &written,
                                         connected.connection.writeOverlapped));
  EXPECT_EQ(connected.hid().LastError(), kErrorIoPending) << "every write goes on in the background";
  std::uint32_t transferred = 99;
  EXPECT_FALSE(connected.hid().GetOverlappedResult(connected.connection.handle, connected.connection.writeOverlapped,
                                                   &transferred, true));
  EXPECT_EQ(connected.hid().LastError(), kErrorDiskFull);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(WriteRecord(connected.hid(), connected.connection), TransferStatus::Failed);
}

// A file size limit makes the kernel take only part of the report.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t savedSignal_;
};

TEST(HidrawWrite, ShortWriteReportsFewerBytesAndTheWriterFails) {
  ConnectedRecorder recorder(RecorderOn(NodeKind::RegularFile));
  ASSERT_EQ(recorder.status, TransferStatus::Ok);
  std::uint32_t written = 0;
  std::uint32_t transferred = 0;
  std::optional<TransferStatus> status;
  bool completed = false;
  {
    FileSizeLimit limit(10);
    recorder.hid().WriteFile(recorder.connection.handle, ExpectedFrame(64).data(), 64, &written,
                             recorder.connection.writeOverlapped);
    completed = recorder.hid().GetOverlappedResult(recorder.connection.handle, recorder.connection.writeOverlapped,
                                                   &transferred, true);
    status = WriteRecord(recorder.hid(), recorder.connection);
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(transferred, 9u) << "10 bytes taken, the report id not counted";
  EXPECT_EQ(status, TransferStatus::Failed);
}

// The provider counts what the node took as the platform it mirrors does:
// a report id other than 0 is left out, so the code above the seam sees
// the count Windows' HID class driver gives.
struct NodeCountCase {
  const char* name;
  std::uint8_t reportId;
  std::uint32_t counted;  // of the 64-byte frame
};

const NodeCountCase kNodeCounts[] = {
    {"RecorderReportId", kOutputReportId, 63},
    {"NoReportIds", 0x00, 64},
};

void PrintTo(const NodeCountCase& c, std::ostream* os) { *os << c.name; }

class HidrawWriteCount : public ::testing::TestWithParam<NodeCountCase> {};

TEST_P(HidrawWriteCount, LeavesANonZeroReportIdOut) {
  ConnectedRecorder recorder(RecorderOn(NodeKind::RegularFile));
  ASSERT_EQ(recorder.status, TransferStatus::Ok);
  Bytes frame = ExpectedFrame(64);
  frame[0] = GetParam().reportId;
  std::uint32_t written = 99;
  std::uint32_t transferred = 99;

  recorder.hid().WriteFile(recorder.connection.handle, frame.data(), 64, &written, recorder.connection.writeOverlapped);
  ASSERT_TRUE(recorder.hid().GetOverlappedResult(recorder.connection.handle, recorder.connection.writeOverlapped,
                                                 &transferred, true));

  EXPECT_EQ(transferred, GetParam().counted);
  EXPECT_EQ(recorder.connection.writeOverlapped.internalHigh, GetParam().counted);
  EXPECT_EQ(ReadAll(recorder.tree().Node(0)), frame) << "the node takes the whole report, id and all";
}

INSTANTIATE_TEST_SUITE_P(Reports, HidrawWriteCount, ::testing::ValuesIn(kNodeCounts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the seam's overlapped calls -------------------------------------------------------

// A recorder on a FIFO, opened by hand with its write event, and a full pipe:
// the write is pending because each try is refused with EAGAIN, not because
// it sits inside write() as on a real node.
class PendingWriteOnFullFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHid recorder = RecorderOn(NodeKind::Fifo);
    tree.AddUsbDevice({recorder});
    hid = std::make_unique<LinuxHidPlatform>(tree.sysfs(), tree.dev());
    DevicePathBuffer path;
    ASSERT_EQ(LookupRecorderPath(*hid, 0, path), LookupResult::Found);
    device = hid->OpenDevice(path, ShareMode::Exclusive);
    ASSERT_NE(device, kInvalidHandle);
    overlapped.event = hid->CreateAutoResetEvent();
    ASSERT_NE(overlapped.event, 0);
    pipe = std::make_unique<FullPipe>(tree.Node(0));
    ASSERT_TRUE(pipe->full());
  }

  void TearDown() override {
    if (hid) {
      hid->CloseHandle(device);
      hid->CloseHandle(overlapped.event);
    }
  }

  // Asks for the write; it must go pending.
  void StartWrite() {
    std::uint32_t written = 77;
    ASSERT_FALSE(hid->WriteFile(device, frame.data(), static_cast<std::uint32_t>(frame.size()), &written, overlapped));
    ASSERT_EQ(hid->LastError(), kErrorIoPending);
    EXPECT_EQ(written, 0u);
  }

  FakeHidrawTree tree;
  std::unique_ptr<LinuxHidPlatform> hid;
  PlatformHandle device = kInvalidHandle;
  OverlappedBlock overlapped;
  std::unique_ptr<FullPipe> pipe;
  const Bytes frame = ExpectedFrame(64);
};

TEST_F(PendingWriteOnFullFifo, CompletesWhenTheNodeTakesItAndSignalsTheEvent) {
  StartWrite();
  std::uint32_t transferred = 5;
  EXPECT_FALSE(hid->GetOverlappedResult(device, overlapped, &transferred, false));
  EXPECT_EQ(hid->LastError(), kErrorIoIncomplete);
  EXPECT_EQ(hid->WaitForSingleObject(overlapped.event, 50), kWaitTimeout);

  // The frame may go in while the filler is still being read.
  Bytes stream = pipe->Drain();
  ASSERT_EQ(hid->WaitForSingleObject(overlapped.event, 2000), kWaitObject0);

  EXPECT_TRUE(hid->GetOverlappedResult(device, overlapped, &transferred, false));
  EXPECT_EQ(transferred, frame.size() - 1) << "the report id is not counted";
  const Bytes rest = pipe->Drain();
  stream.insert(stream.end(), rest.begin(), rest.end());
  Bytes expected = pipe->Filler();
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(stream, expected);
  // The platform's block keeps the result: asking again gives it again.
  transferred = 0;
  EXPECT_TRUE(hid->GetOverlappedResult(device, overlapped, &transferred, true));
  EXPECT_EQ(transferred, frame.size() - 1);
}

TEST_F(PendingWriteOnFullFifo, CancelEndsItAsAborted) {
  StartWrite();
  ASSERT_TRUE(hid->CancelIo(device));
  std::uint32_t transferred = 5;
  EXPECT_FALSE(hid->GetOverlappedResult(device, overlapped, &transferred, true));
  EXPECT_EQ(hid->LastError(), kErrorOperationAborted);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(WithoutFiller(pipe->Drain()), Bytes{});
}

// CancelIo drops the calling thread's requests only.
TEST_F(PendingWriteOnFullFifo, CancelFromAnotherThreadLeavesItPending) {
  StartWrite();
  std::thread([&] { hid->CancelIo(device); }).join();
  std::uint32_t transferred = 0;
  EXPECT_EQ(hid->WaitForSingleObject(overlapped.event, 100), kWaitTimeout);
  EXPECT_FALSE(hid->GetOverlappedResult(device, overlapped, &transferred, false));
  EXPECT_EQ(hid->LastError(), kErrorIoIncomplete);
  hid->CancelIo(device);
}

TEST_F(PendingWriteOnFullFifo, BlockInUseCannotStartAnother) {
  StartWrite();
  std::uint32_t written = 0;
  EXPECT_FALSE(hid->WriteFile(device, frame.data(), 64, &written, overlapped));
  EXPECT_EQ(hid->LastError(), kErrorInvalidParameter);
}

TEST_F(PendingWriteOnFullFifo, ClosingTheHandleEndsItAndItsThread) {
  const int threadsBefore = ThreadBaseline();
  StartWrite();
  EXPECT_EQ(ThreadCount(), threadsBefore + 1);

  EXPECT_TRUE(hid->CloseHandle(device));
  EXPECT_EQ(ThreadCountOnceAtMost(threadsBefore), threadsBefore);
  EXPECT_EQ(hid->WaitForSingleObject(overlapped.event, 0), kWaitObject0);  // ended, so signalled
  EXPECT_EQ(WithoutFiller(pipe->Drain()), Bytes{});
  device = kInvalidHandle;
}

TEST_F(PendingWriteOnFullFifo, ProviderGoneEndsItAndItsThread) {
  const int threadsBefore = ThreadBaseline();
  StartWrite();
  hid.reset();
  EXPECT_EQ(ThreadCountOnceAtMost(threadsBefore), threadsBefore);
}

// --- events and handles ---------------------------------------------------------------

TEST(HidrawEvent, AutoResetsAfterOneWait) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  DevicePathBuffer path;
  ASSERT_EQ(LookupRecorderPath(hid, 0, path), LookupResult::Found);
  const PlatformHandle device = hid.OpenDevice(path, ShareMode::Exclusive);
  OverlappedBlock overlapped;
  overlapped.event = hid.CreateAutoResetEvent();
  const Bytes frame = ExpectedFrame(64);
  std::uint32_t written = 0;

  ASSERT_FALSE(hid.WriteFile(device, frame.data(), 64, &written, overlapped));
  ASSERT_EQ(hid.LastError(), kErrorIoPending);
  EXPECT_EQ(hid.WaitForSingleObject(overlapped.event, 2000), kWaitObject0) << "a file takes it at once";
  EXPECT_EQ(hid.WaitForSingleObject(overlapped.event, 0), kWaitTimeout);
  std::uint32_t transferred = 0;
  EXPECT_TRUE(hid.GetOverlappedResult(device, overlapped, &transferred, false));
  EXPECT_EQ(transferred, 63u) << "the whole report, its id not counted";

  hid.WriteFile(device, frame.data(), 64, &written, overlapped);
  EXPECT_TRUE(hid.GetOverlappedResult(device, overlapped, &transferred, true));
  EXPECT_TRUE(hid.ResetEvent(overlapped.event));
  EXPECT_EQ(hid.WaitForSingleObject(overlapped.event, 0), kWaitTimeout);

  EXPECT_TRUE(hid.CloseHandle(overlapped.event));
  EXPECT_TRUE(hid.CloseHandle(device));
}

TEST(HidrawEvent, WaitIsBoundedByItsTimeout) {
  LinuxHidPlatform hid("/nonexistent", "/nonexistent");
  const PlatformHandle event = hid.CreateAutoResetEvent();
  // It returns (CTest's timeout guards against a hang) and not before its time.
  const auto start = Clock::now();
  EXPECT_EQ(hid.WaitForSingleObject(event, 150), kWaitTimeout);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  hid.CloseHandle(event);
}

struct BadHandleCase {
  const char* name;
  std::function<bool(HidPlatform&, PlatformHandle)> call;
};

void PrintTo(const BadHandleCase& c, std::ostream* os) { *os << c.name; }

const BadHandleCase kBadHandleCases[] = {
    {"CloseHandle", [](HidPlatform& hid, PlatformHandle h) { return hid.CloseHandle(h); }},
    {"ResetEvent", [](HidPlatform& hid, PlatformHandle h) { return hid.ResetEvent(h); }},
    {"WaitForSingleObject",
     [](HidPlatform& hid, PlatformHandle h) { return hid.WaitForSingleObject(h, 0) != kWaitFailed; }},
    {"CancelIo", [](HidPlatform& hid, PlatformHandle h) { return hid.CancelIo(h); }},
    {"GetAttributes",
     [](HidPlatform& hid, PlatformHandle h) {
       HidAttributes a;
       return hid.GetAttributes(h, a);
     }},
    {"SetInputBufferCount", [](HidPlatform& hid, PlatformHandle h) { return hid.SetInputBufferCount(h, 512); }},
    {"WriteFile",
     [](HidPlatform& hid, PlatformHandle h) {
       OverlappedBlock overlapped;
       const std::uint8_t byte = 0;
       return hid.WriteFile(h, &byte, 1, nullptr, overlapped);
     }},
};

class ClosedHandle : public ::testing::TestWithParam<BadHandleCase> {};

// A handle already closed is as unknown as one never given out.
TEST_P(ClosedHandle, IsRefusedAsInvalid) {
  LinuxHidPlatform hid("/nonexistent", "/nonexistent");
  const PlatformHandle event = hid.CreateAutoResetEvent();
  ASSERT_TRUE(hid.CloseHandle(event));
  EXPECT_FALSE(GetParam().call(hid, event));
  EXPECT_EQ(hid.LastError(), kErrorInvalidHandle);
  EXPECT_FALSE(GetParam().call(hid, 0x7FF0));
  EXPECT_EQ(hid.LastError(), kErrorInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedHandle, ::testing::ValuesIn(kBadHandleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
