// Writes on hidraw nodes of fake trees through the command line's devices:
// taken whole, refused with errno's words, cut short, waiting for room until
// the timeout. A node of a fake tree answers as a file, a FIFO or /dev/full
// does; what a real recorder's node does (a write held inside the kernel) is
// the kernel run's to show (tests/kernel).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

#include "device/Recorder.h"
#include "device/linux/HidrawDevices.h"
#include "device/linux/UniqueFd.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/support/ThreadCount.h"

namespace vexa {

void PrintTo(WriteVerdict verdict, std::ostream* os) { *os << static_cast<int>(verdict); }

namespace {

using namespace testing_hidraw;
using hidraw::UniqueFd;
using namespace std::chrono_literals;

// --- writes --------------------------------------------------------------------------

std::vector<std::uint8_t> Report(std::size_t bytes) {
  std::vector<std::uint8_t> report(bytes, 0);
  report[0] = kOutputReportId;
  report[1] = 0x18;
  for (std::size_t i = 2; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  return report;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OpenedOnTree {
  explicit OpenedOnTree(FakeHid recorder) : devices(Lay(tree, std::move(recorder)), tree.dev()) {
    opened = devices.OpenExclusive(devices.Enumerate(nullptr).interfaces.at(0));
  }
  static std::filesystem::path Lay(FakeHidrawTree& tree, FakeHid recorder) {
    tree.AddUsbDevice({std::move(recorder)});
    return tree.sysfs();
  }
  FakeHidrawTree tree;
  HidrawDevices devices;
  HidOpenResult opened;
};

TEST(HidrawWrite, TheWholeReportReachesTheNodeInOneWrite) {
  OpenedOnTree recorder(RecorderHid(0, "A1"));
  ASSERT_NE(recorder.opened.device, nullptr);
  const HidWriteOutcome outcome = recorder.opened.device->Write(Report(64), 500ms);
  EXPECT_EQ(outcome.verdict, WriteVerdict::Written);
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(FileBytes(recorder.tree.Node(0)), Report(64));
}

TEST(HidrawWrite, ANodeThatRefusesTheReportGivesErrnosNameAndWords) {
  FakeHid full = RecorderHid(0, "A1");
  full.nodeLinkTarget = "/dev/full";  // every write: ENOSPC
  OpenedOnTree recorder(full);
  ASSERT_NE(recorder.opened.device, nullptr);
  const HidWriteOutcome outcome = recorder.opened.device->Write(Report(64), 500ms);
  EXPECT_EQ(outcome.verdict, WriteVerdict::Failed);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->call, "write");
  EXPECT_EQ(outcome.error->name, "ENOSPC");
  EXPECT_EQ(outcome.error->text, "No space left on device");
  EXPECT_FALSE(outcome.stillHeld);
}

// Everything a non-blocking pipe holds now.
std::vector<std::uint8_t> DrainPipe(int fd) {
  std::vector<std::uint8_t> drained;
  std::uint8_t chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) drained.insert(drained.end(), chunk, chunk + got);
  return drained;
}

// Another open of a FIFO node whose one-page pipe it fills, so that write()
// finds no room (EAGAIN, which a real hidraw node never answers).
class FullPipe {
 public:
  explicit FullPipe(const std::filesystem::path& fifo) : fd_(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    ::fcntl(fd_.get(), F_SETPIPE_SZ, 4096);
    const std::vector<std::uint8_t> page(4096, kFiller);
    while (::write(fd_.get(), page.data(), page.size()) > 0) {
    }
    while (::write(fd_.get(), page.data(), 1) > 0) {
    }
  }
  static constexpr std::uint8_t kFiller = 0xEE;
  bool open() const { return fd_.valid(); }
  // What came after the filler: the pipe drained, the filler left out.
  std::vector<std::uint8_t> AfterFiller() {
    std::vector<std::uint8_t> rest;
    for (std::uint8_t byte : DrainPipe(fd_.get())) {
      if (byte != kFiller || !rest.empty()) rest.push_back(byte);
    }
    return rest;
  }

 private:
  UniqueFd fd_;
};

// A write waiting for room is tried again until the timeout, then cancelled:
// given up, not held, nothing reaching the node afterwards, and no thread of
// it left once the device is closed. (A real node's write sits inside the
// kernel instead, which the kernel run shows.)
TEST(HidrawWrite, ANodeWithoutRoomTimesOutAndLeavesNothingRunning) {
  const int threadsBefore = testing::ThreadBaseline();
  std::vector<std::uint8_t> leftInPipe;
  {
    FakeHid fifo = RecorderHid(0, "A1");
    fifo.node = NodeKind::Fifo;
    OpenedOnTree recorder(fifo);
    ASSERT_NE(recorder.opened.device, nullptr);
    FullPipe pipe(recorder.tree.Node(0));
    ASSERT_TRUE(pipe.open());

    const auto started = std::chrono::steady_clock::now();
    const HidWriteOutcome outcome = recorder.opened.device->Write(Report(64), 200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(outcome.verdict, WriteVerdict::TimedOut);
    EXPECT_FALSE(outcome.stillHeld);
    EXPECT_FALSE(outcome.sentWhileStopping);
    EXPECT_EQ(recorder.opened.device->AwaitLateOutcome(0ms), std::optional<bool>(false));
    recorder.opened.device.reset();
    leftInPipe = pipe.AfterFiller();
  }
  EXPECT_TRUE(leftInPipe.empty()) << "the cancelled report still reached the node";
  EXPECT_EQ(testing::ThreadCountOnceAtMost(threadsBefore), threadsBefore);
}

// A node that never polls writable (kernels before early 2020) still takes
// every report: the write goes straight to it. A FIFO whose one-page pipe
// holds a partial page behaves so.
TEST(HidrawWrite, ANodeThatNeverPollsWritableStillTakesTheReport) {
  FakeHid fifo = RecorderHid(0, "A1");
  fifo.node = NodeKind::Fifo;
  OpenedOnTree recorder(fifo);
  ASSERT_NE(recorder.opened.device, nullptr);
  UniqueFd other(::open(recorder.tree.Node(0).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ::fcntl(other.get(), F_SETPIPE_SZ, 4096);
  const std::uint8_t marker = 0xA5;
  ASSERT_EQ(::write(other.get(), &marker, 1), 1);
  pollfd watched{other.get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&watched, 1, 0), 0) << "the pipe polls writable";

  EXPECT_EQ(recorder.opened.device->Write(Report(64), 500ms).verdict, WriteVerdict::Written);
  std::vector<std::uint8_t> expected{marker};
  const std::vector<std::uint8_t> report = Report(64);
  expected.insert(expected.end(), report.begin(), report.end());
  EXPECT_EQ(DrainPipe(other.get()), expected);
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

TEST(HidrawWrite, AReportTakenInPartIsShort) {
  OpenedOnTree recorder(RecorderHid(0, "A1"));
  ASSERT_NE(recorder.opened.device, nullptr);
  HidWriteOutcome outcome;
  {
    FileSizeLimit limit(10);
    outcome = recorder.opened.device->Write(Report(64), 500ms);
  }
  EXPECT_EQ(outcome.verdict, WriteVerdict::Short);
  EXPECT_FALSE(outcome.error.has_value());
}

// The kernel counts the report id byte among the bytes it took: a whole
// report is its whole length, whatever its id.
TEST(HidrawWrite, AWholeReportIsItsWholeLengthWhateverItsId) {
  for (const std::uint8_t reportId : {kOutputReportId, std::uint8_t{0}}) {
    OpenedOnTree recorder(RecorderHid(0, "A1"));
    ASSERT_NE(recorder.opened.device, nullptr);
    std::vector<std::uint8_t> report = Report(64);
    report[0] = reportId;
    EXPECT_EQ(recorder.opened.device->Write(report, 500ms).verdict, WriteVerdict::Written) << int{reportId};
    EXPECT_EQ(FileBytes(recorder.tree.Node(0)), report);
  }
}

}  // namespace
}  // namespace vexa
