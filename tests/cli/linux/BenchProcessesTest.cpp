// program --each on hidraw trees laid out by the test, with the real
// backend and real locks: another bench is another process holding a
// recorder's node with flock, as a bench does; what a station's searches
// open is watched with inotify.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/BenchLedger.h"
#include "cli/Cli.h"
#include "device/linux/HidrawDevices.h"
#include "device/linux/UniqueFd.h"
#include "programming/PackageIdentity.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LogFileTest.h"
#include "tests/support/FakeHidrawTree.h"

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;
using namespace testing_hidraw;

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Until `file` holds `words`, at most 30 s: a bound only a hang reaches.
bool AwaitText(const std::filesystem::path& file, const std::string& words) {
  for (int i = 0; i < 300; ++i) {
    if (ReadText(file).find(words) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Runs vexa-update over the tree in this process, the system's clock, until
// it ends or `stop` is set.
int RunBench(const FakeHidrawTree& tree, std::vector<std::string> arguments, std::ostream& out, std::ostream& err,
             const std::atomic<bool>& stop) {
  arguments.insert(arguments.begin(), "vexa-update");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const std::filesystem::path sysfs = tree.sysfs(), dev = tree.dev();
  CliEnvironment environment{out, err, stop, [&] { return std::unique_ptr<HidDevices>(new HidrawDevices(sysfs, dev)); },
                             nullptr, "bench-2", {}};
  return RunCli(static_cast<int>(argv.size()), argv.data(), environment);
}

class BenchProcesses : public LogFileTest {};

// The other bench, this test's process, holds a recorder without a serial
// number (flock, as a bench's connect does), programs it and records it in
// the shared log, then lets go. The bench, a child process, met the hold at
// its first search: its attachment began then, the record falls within it,
// and having taken the recorder it reads the record before it decides: it
// writes nothing.
TEST_F(BenchProcesses, TheLedgerIsReadOnceTheRecorderIsHeld) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, std::nullopt)});
  const hidraw::UniqueFd held(::open(tree.Node(0).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const std::filesystem::path said = folder / "bench.out";
  int toChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(toChild[1]);
    std::ofstream out(said);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      char byte = 0;
      while (::read(toChild[0], &byte, 1) < 0 && errno == EINTR) {
      }
      stop = true;
    });
    const int code = RunBench(tree, {"program", "--each", "--poll", "--interval", "1", "--log", path}, out, out, stop);
    out.flush();
    stopper.join();
    ::_exit(code);
  }
  ::close(toChild[0]);
  // Nothing here may end the test before the child is told to stop.
  const bool metTheHold = AwaitText(said, "the recorder in use at port 1-1: held by another program");
  Write(R"({"time":")" + Rfc3339Utc(std::chrono::system_clock::now()) +
        R"(","serial":"","port":"1-1","result":"programmed","package":")" VEXA_PACKAGE_IDENTIFIER
        R"(","version":")" VEXA_VERSION_TEXT R"(","tool":"vexa-update )" VEXA_VERSION_TEXT R"(","host":"bench-1"})"
        "\n");
  EXPECT_EQ(::flock(held.get(), LOCK_UN), 0);
  const bool toldNotAgain = AwaitText(said, "the recorder at port 1-1: programmed at ");
  EXPECT_EQ(::write(toChild[1], "x", 1), 1);
  ::close(toChild[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(metTheHold) << ReadText(said);
  EXPECT_TRUE(toldNotAgain) << ReadText(said);
  EXPECT_TRUE(ReadAll(tree.Node(0)).empty()) << "written a second time:\n" << ReadText(said);
  EXPECT_EQ(JsonLines(Contents()).size(), 1u) << "the other bench's record alone:\n" << Contents();
}

// Two stations on one PC: the one at port 1-2 searches and programs its own
// recorder, and never opens the other station's node at port 1-1, which that
// station may be writing.
TEST_F(BenchProcesses, AStationNeverOpensAnotherStationsRecorder) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "VXA")});
  tree.AddUsbDevice({RecorderHid(1, "VXB")});
  const hidraw::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  const int otherStations = ::inotify_add_watch(watch.get(), tree.Node(0).c_str(), IN_OPEN);
  ASSERT_GE(otherStations, 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), tree.Node(1).c_str(), IN_OPEN), 0);
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  EXPECT_EQ(RunBench(tree, {"program", "--each", "--port", "1-2", "--count", "1"}, out, err, stop), kExitDone)
      << out.str() << err.str();
  std::vector<int> opened;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watch.get(), events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opened.push_back(event->wd);
      at += sizeof(inotify_event) + event->len;
    }
  }
  EXPECT_EQ(std::count(opened.begin(), opened.end(), otherStations), 0) << out.str();
  EXPECT_GT(opened.size(), 0u) << "its own recorder was opened";
  EXPECT_TRUE(ReadAll(tree.Node(0)).empty());
  EXPECT_FALSE(ReadAll(tree.Node(1)).empty());
}

}  // namespace
}  // namespace vexa::cli
