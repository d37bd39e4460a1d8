// Recorders that do not take the report, and recorders unplugged mid-way:
// what the kernel does with the write, and what vexa-update says meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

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
  EXPECT_TRUE(recorder.ReceivedReports().empty());
}

}  // namespace
}  // namespace vexa::kernel
