// Recorders that do not take the report, and recorders unplugged mid-way:
// what the kernel does with the write, and what vexa-update says meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/KernelSupport.h"

namespace vexa::kernel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Whether a thread of the process sleeps uninterruptibly (state D): a
// hidraw write waiting inside the kernel for the USB transfer.
bool HasThreadInUninterruptibleWait(pid_t pid) {
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error)) {
    const std::string stat = ReadText(it->path() / "stat");
    const auto afterName = stat.rfind(')');
    if (afterName != std::string::npos && stat.size() > afterName + 2 && stat[afterName + 2] == 'D') return true;
  }
  return false;
}

// Whether the program's write reached the kernel (and is still there) within
// the guard. Opening the node sleeps in the kernel briefly too: only once the
// write has begun is a sleeping thread the write's.
bool WaitForWriteInTheKernel(const Background& program, const std::string& output) {
  return WaitUntil(
      [&] {
        return ReadText(output).find("Programming TORVA Version...") != std::string::npos &&
               HasThreadInUninterruptibleWait(program.pid());
      },
      30s);
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(NeverTakingRecorder, IsReportedFailedAndLoggedBeforeTheKernelGivesTheWriteBack) {
  Gadget recorder({.name = "stuck", .serial = "VXSTUCK", .interfaces = {Interface::FfsNeverTakes}});
  recorder.Bind(4);
  const std::string log = "/tmp/stuck.log";
  const std::string output = "/tmp/stuck.out";
  const auto started = Clock::now();
  Background program({VEXA_UPDATE_PROGRAM, "program", "--wait", "5", "--serial", "VXSTUCK", "--log", log}, output);

  ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find("failed.") != std::string::npos; }, 30s))
      << ReadText(output);
  const long long verdictAfter = MillisecondsSince(started);
  const bool writeStillInTheKernel = HasThreadInUninterruptibleWait(program.pid());
  const std::string logged = ReadText(log);
  const Finished finished = program.Wait();
  const long long exitAfter = MillisecondsSince(started);
  std::printf("never-taking recorder: verdict after %lld ms, process ended after %lld ms\n", verdictAfter, exitAfter);

  EXPECT_TRUE(writeStillInTheKernel) << "the verdict waited until the kernel gave the write back";
  EXPECT_THAT(logged, HasSubstr("\"result\":\"write-failed\"")) << "the log line was not written before the verdict";
  EXPECT_EQ(finished.exitCode, 1) << finished.out << finished.err;
  EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("successful")));
  EXPECT_THAT(finished.err, HasSubstr("write failed"));
}

// A recorder that takes the report a second after the write began: past the
// writer's 500 ms, while it waits for a cancel the kernel cannot carry out.
// The report went out whole, and the ledger and the exit status say so.
TEST(LateTakingRecorder, IsRecordedProgrammedLate) {
  Gadget recorder({.name = "late", .serial = "VXLATE", .interfaces = {Interface::FfsTakesWhenTold}});
  recorder.Bind(7);
  const std::string log = "/tmp/late.log";
  const std::string output = "/tmp/late.out";
  Background program({VEXA_UPDATE_PROGRAM, "program", "--wait", "5", "--serial", "VXLATE", "--log", log}, output);
  ASSERT_TRUE(WaitForWriteInTheKernel(program, output)) << "the write never reached the kernel: " << ReadText(output);
  const auto writeSeen = Clock::now();
  std::this_thread::sleep_for(1s);
  recorder.StartTaking();
  const long long takenAfter = MillisecondsSince(writeSeen);
  const Finished finished = program.Wait();
  std::printf("late-taking recorder: taken %lld ms after the write was seen in the kernel\n", takenAfter);

  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
  EXPECT_THAT(finished.out, HasSubstr("VXLATE at port " + recorder.HostPort() +
                                      ": the recorder took the report after all; programmed."));
  EXPECT_EQ(finished.err, "");
  EXPECT_THAT(ReadText(log), HasSubstr("\"result\":\"programmed-late\""));
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

// Two benches and a recorder without a serial number, whose write stays in
// the kernel until it is told to take it: the second bench meets the first
// one's hold (its search's open waits while the write is in the kernel, then
// finds the node locked), so its attachment began before the first bench's
// record, which it then reads: the recorder is programmed once.
TEST(TwoBenches, OnASerialLessRecorderProgramItOnce) {
  Gadget recorder({.name = "shared0", .serial = std::nullopt, .interfaces = {Interface::FfsTakesWhenTold}});
  recorder.Bind(6);
  const std::string log = "/tmp/two-benches-serial-less.log";
  Background first({VEXA_UPDATE_PROGRAM, "program", "--each", "--log", log}, "/tmp/serial-less-first.out");
  ASSERT_TRUE(WaitForWriteInTheKernel(first, "/tmp/serial-less-first.out"))
      << "the write never reached the kernel: " << ReadText("/tmp/serial-less-first.out");
  Background second({VEXA_UPDATE_PROGRAM, "program", "--each", "--log", log}, "/tmp/serial-less-second.out");
  // Long enough for the second bench to start and begin its first search.
  std::this_thread::sleep_for(1500ms);
  recorder.StartTaking();
  const std::string port = recorder.HostPort();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadText("/tmp/serial-less-second.out")
                   .find("the recorder at port " + port + ": programmed at ") != std::string::npos;
      },
      60s))
      << ReadText("/tmp/serial-less-first.out") << "\n---\n"
      << ReadText("/tmp/serial-less-second.out") << "\n---\n"
      << ReadText(log);
  first.Signal(SIGINT);
  second.Signal(SIGINT);
  const Finished one = first.Wait(), other = second.Wait();
  std::cout << "the second bench:\n" << other.out;
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << "written once";
  EXPECT_THAT(ReadText(log), HasSubstr("\"result\":\"programmed-late\"")) << ReadText(log);
  EXPECT_THAT(other.out, ::testing::Not(HasSubstr("Programming TORVA"))) << other.out;
}

// A recorder bound while another's write is in the kernel, never taken: it
// is programmed once the kernel lets its node open (the kernel holds hidraw's
// opens while a write is in it), whatever the stuck one's attempt still
// waits for, and the wait shows in its stage times.
TEST(StuckBeside, ARecorderBoundDuringAStuckWriteIsProgrammed) {
  Gadget stuck({.name = "stuckbeside", .serial = "VXNEVER", .interfaces = {Interface::FfsNeverTakes}});
  stuck.Bind(4);
  const std::string output = "/tmp/stuck-beside.out";
  Background bench({VEXA_UPDATE_PROGRAM, "--json", "program", "--each", "--count", "2"}, output);
  ASSERT_TRUE(WaitUntil([&] { return HasThreadInUninterruptibleWait(bench.pid()); }, 30s))
      << "the write never reached the kernel: " << ReadText(output + ".err");
  const auto bound = Clock::now();
  Gadget good({.name = "goodbeside", .serial = "VXBESIDE"});
  good.Bind(5);
  ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find("\"VXBESIDE\"") != std::string::npos; }, 60s))
      << ReadText(output) << ReadText(output + ".err");
  const long long programmedAfter = MillisecondsSince(bound);
  const Finished finished = bench.Wait();
  nlohmann::json attempt;
  std::istringstream lines(finished.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_object() && object.value("serial", "") == "VXBESIDE") attempt = object;
  }
  std::printf("bound beside a stuck write: programmed %lld ms after its bind; its stage times %s\n", programmedAfter,
              attempt.value("ms", nlohmann::json::object()).dump().c_str());
  EXPECT_EQ(attempt.value("result", ""), "programmed") << finished.out;
  for (const char* stage : {"search", "wait", "connect", "write"}) {
    EXPECT_TRUE(attempt["ms"].contains(stage)) << stage << " in " << attempt.dump();
  }
  EXPECT_EQ(good.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
  EXPECT_EQ(finished.exitCode, 1) << "the stuck one failed";
}

TEST(Unplugged, DuringAWriteTheKernelHoldsIsAClearFailureWithoutAHang) {
  Gadget recorder({.name = "pulled", .serial = "VXPULL", .interfaces = {Interface::FfsNeverTakes}});
  recorder.Bind(5);
  const std::string output = "/tmp/pulled.out";
  Background program({VEXA_UPDATE_PROGRAM, "program", "--wait", "5", "--serial", "VXPULL"}, output);
  ASSERT_TRUE(WaitForWriteInTheKernel(program, output)) << "the write never reached the kernel: " << ReadText(output);
  recorder.Unbind();
  const Finished finished = program.Wait();
  EXPECT_EQ(finished.exitCode, 1) << finished.out << finished.err;
  EXPECT_THAT(finished.out, HasSubstr("Programming TORVA Version...failed."));
  EXPECT_THAT(finished.err, HasSubstr("write failed"));
  EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("successful")));
  // What the kernel gives a write whose device left under it, in its own
  // words; unless the write was given up before the unbind reached it.
  std::cout << "the unbound recorder's write: " << finished.err;
  if (finished.err.find("within 500 ms") == std::string::npos) {
    EXPECT_THAT(finished.err, ::testing::ContainsRegex("\\(E[A-Z0-9]+: ")) << finished.err;
  }
}

// The hidraw opens of one `program` run, as the preloaded shim saw them.
std::vector<std::string> HidrawOpensOf(const std::vector<std::string>& arguments) {
  const std::string trace = "/tmp/opens.trace";
  fs::remove(trace);
  std::vector<std::string> command{VEXA_UPDATE_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunProgram(command, {.environment = {"LD_PRELOAD=" VEXA_PAUSE_OPEN_LIBRARY, "VEXA_PAUSE_TRACE=" + trace}});
  std::vector<std::string> opens;
  std::istringstream lines(ReadText(trace));
  for (std::string line; std::getline(lines, line);) opens.push_back(line);
  return opens;
}

TEST(Unplugged, BetweenTheSearchAndTheConnectIsAClearFailure) {
  Gadget recorder({.name = "gone", .serial = "VXGONE"});
  recorder.Bind(6);
  const std::vector<std::string> arguments{"program", "--wait", "5", "--serial", "VXGONE"};
  // A run in full tells which open is the connect's: the last one.
  const auto opens = HidrawOpensOf(arguments);
  ASSERT_GE(opens.size(), 2u) << "a search and a connect each open the node";
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});

  const std::string pause = "/tmp/connect.pause";
  const std::string output = "/tmp/gone.out";
  std::vector<std::string> command{VEXA_UPDATE_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Background program(command, output,
                     {.environment = {"LD_PRELOAD=" VEXA_PAUSE_OPEN_LIBRARY, "VEXA_PAUSE_FILE=" + pause,
                                      "VEXA_PAUSE_AT=" + std::to_string(opens.size())}});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pause); }, 30s)) << ReadText(output);
  EXPECT_THAT(ReadText(output + ".err") + ReadText(output), HasSubstr("found VXGONE"));
  recorder.Unbind();
  fs::remove(pause);

  const Finished finished = program.Wait();
  EXPECT_EQ(finished.exitCode, 1) << finished.out << finished.err;
  EXPECT_THAT(finished.out, HasSubstr("Connecting to VEXA ... failed."));
  EXPECT_THAT(finished.err, HasSubstr("connect failed"));
  // The node went with its device: the open says so in the kernel's words
  // (or, had the node's number already gone to another device, in ours).
  EXPECT_THAT(finished.err, ::testing::ContainsRegex("\\((ENOENT|ENODEV|ENXIO): |no longer present")) << finished.err;
  EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("Programming TORVA")));
}

}  // namespace
}  // namespace vexa::kernel
