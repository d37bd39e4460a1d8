// The bench's promise on the real kernel: each recorder programmed once, by
// one writer, with the log as its ledger; a recorder that never takes the
// report holds up no other; a reseated recorder is tried again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/KernelSupport.h"

namespace vexa::kernel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

std::vector<json> LogRecords(const std::string& path) {
  std::vector<json> records;
  std::istringstream lines(ReadText(path));
  for (std::string line; std::getline(lines, line);) records.push_back(json::parse(line, nullptr, false));
  return records;
}

std::size_t CountOf(const std::string& text, const std::string& words) {
  std::size_t count = 0;
  for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
  return count;
}

std::size_t ResultsOf(const std::vector<json>& records, const std::string& result) {
  std::size_t count = 0;
  for (const json& record : records) count += record.is_object() && record.value("result", "") == result;
  return count;
}

// Two benches started together on one recorder with one log: one writes it,
// the other finds it held, then finds the first one's record in the log.
TEST(TwoBenches, OnOneRecorderProgramItOnceAndLogOneLine) {
  Gadget recorder({.name = "shared", .serial = "VXTWO"});
  recorder.Bind(0);
  const std::string log = "/tmp/two-benches.log";
  Background first({VEXA_UPDATE_PROGRAM, "program", "--each", "--log", log}, "/tmp/bench-first.out");
  Background second({VEXA_UPDATE_PROGRAM, "program", "--each", "--log", log}, "/tmp/bench-second.out");
  const auto said = [](const char* output, const char* words) {
    return ReadText(output).find(words) != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        const bool firstDone =
            said("/tmp/bench-first.out", "successful") || said("/tmp/bench-first.out", "not programmed again");
        const bool secondDone =
            said("/tmp/bench-second.out", "successful") || said("/tmp/bench-second.out", "not programmed again");
        return firstDone && secondDone;
      },
      60s))
      << ReadText("/tmp/bench-first.out") << "\n---\n"
      << ReadText("/tmp/bench-second.out");
  first.Signal(SIGINT);
  second.Signal(SIGINT);
  const Finished one = first.Wait(), other = second.Wait();
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << "written once";
  const std::vector<json> records = LogRecords(log);
  EXPECT_EQ(records.size(), 1u) << ReadText(log);
  EXPECT_EQ(ResultsOf(records, "programmed"), 1u) << ReadText(log);
  EXPECT_EQ(CountOf(one.out + other.out, "successful"), 1u) << one.out << "\n---\n" << other.out;
  EXPECT_EQ(CountOf(one.out + other.out, "VXTWO at port " + recorder.HostPort() + ": programmed at "), 1u)
      << one.out << "\n---\n"
      << other.out;
  EXPECT_EQ(std::min(one.exitCode, other.exitCode), 0) << "the bench that wrote it sums up and ends well";
}

// Bound together, three good recorders and one that never takes the report
// are programmed at once: each good one's verdict comes before the other's.
TEST(AtOnce, ThreeGoodRecordersDoNotWaitForOneThatNeverTakesTheReport) {
  Gadget stuck({.name = "nottaking", .serial = "VXNT", .interfaces = {Interface::FfsNeverTakes}});
  std::vector<std::unique_ptr<Gadget>> good;
  stuck.Bind(0);
  for (int i = 1; i <= 3; ++i) {
    good.push_back(
        std::make_unique<Gadget>(GadgetPlan{.name = "good" + std::to_string(i), .serial = "VXG" + std::to_string(i)}));
    good.back()->Bind(i);
  }
  const std::string log = "/tmp/at-once.log";
  const Finished bench = Vexa({"program", "--each", "--count", "4", "--log", log});
  EXPECT_EQ(bench.exitCode, 1) << bench.out << bench.err;
  std::printf("the attempts' records:\n%s", ReadText(log).c_str());
  const std::string stuckVerdict = "VXNT at port " + stuck.HostPort() + ": Programming TORVA Version...failed.";
  const std::size_t stuckAt = bench.out.find(stuckVerdict);
  ASSERT_NE(stuckAt, std::string::npos) << bench.out;
  for (int i = 0; i < 3; ++i) {
    const std::string verdict =
        "VXG" + std::to_string(i + 1) + " at port " + good[i]->HostPort() + ": Programming TORVA Version...passed.";
    const std::size_t at = bench.out.find(verdict);
    ASSERT_NE(at, std::string::npos) << bench.out;
    EXPECT_LT(at, stuckAt) << "waited for the recorder that never takes the report:\n" << bench.out;
    EXPECT_EQ(good[i]->ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << "recorder " << i + 1;
  }
  EXPECT_THAT(bench.out, HasSubstr("\n3 programmings, 1 failed.\n"));
  std::printf("three good and one never taking: the bench took %lld ms\n", static_cast<long long>(bench.took.count()));
}

// Unplugged during a write the kernel held, and plugged in again: the
// failure is logged, and the next attachment is programmed.
TEST(Reseated, AfterAFailedAttemptIsProgrammedAtItsNextAttachment) {
  const std::string log = "/tmp/reseated.log";
  const std::string output = "/tmp/reseated.out";
  auto first = std::make_unique<Gadget>(
      GadgetPlan{.name = "reseat1", .serial = "VXRESEAT", .interfaces = {Interface::FfsNeverTakes}});
  first->Bind(0);
  Background bench({VEXA_UPDATE_PROGRAM, "program", "--each", "--count", "2", "--log", log}, output);
  ASSERT_TRUE(
      WaitUntil([&] { return ReadText(output).find("Programming TORVA Version...") != std::string::npos; }, 30s))
      << ReadText(output);
  first->Unbind();
  ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("write-failed") != std::string::npos; }, 30s))
      << ReadText(output) << ReadText(log);
  first.reset();
  Gadget again({.name = "reseat2", .serial = "VXRESEAT"});
  again.Bind(0);
  const Finished finished = bench.Wait();
  EXPECT_EQ(again.ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << finished.out << finished.err;
  const std::vector<json> records = LogRecords(log);
  ASSERT_EQ(records.size(), 2u) << ReadText(log);
  EXPECT_EQ(records[0].value("result", ""), "write-failed");
  EXPECT_EQ(records[1].value("result", ""), "programmed");
  EXPECT_THAT(finished.out, HasSubstr("\n1 programming, 1 failed.\n"));
}

// New units that share one factory serial number, one after another on one
// port: with --every-attachment each is programmed; without, the second is
// told apart from silence.
TEST(OneSerialNumber, UnitsOneAfterAnotherOnOnePortWithAndWithoutEveryAttachment) {
  for (const bool everyAttachment : {true, false}) {
    const std::string output = everyAttachment ? "/tmp/every.out" : "/tmp/once.out";
    std::vector<std::string> arguments = {VEXA_UPDATE_PROGRAM, "program", "--each"};
    if (everyAttachment) arguments.push_back("--every-attachment");
    Background bench(arguments, output);
    auto unit = std::make_unique<Gadget>(GadgetPlan{.name = "unit1", .serial = "VXFACTORY"});
    unit->Bind(0);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadText(output), "successful") == 1; }, 30s)) << ReadText(output);
    // Unplugged until a search has missed it: the next unit is a new attachment.
    const std::size_t missedBefore = CountOf(ReadText(output), "not found.");
    unit->Unbind();
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadText(output), "not found.") > missedBefore; }, 30s))
        << ReadText(output);
    unit = std::make_unique<Gadget>(GadgetPlan{.name = "unit2", .serial = "VXFACTORY"});
    unit->Bind(0);
    const std::string port = unit->HostPort();
    const auto secondTold = [&] {
      const std::string text = ReadText(output);
      return everyAttachment ? CountOf(text, "successful") == 2
                             : text.find("VXFACTORY at port " + port + ": programmed at ") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(secondTold, 30s)) << ReadText(output);
    bench.Signal(SIGINT);
    const Finished finished = bench.Wait();
    EXPECT_EQ(unit->ReceivedReports(),
              everyAttachment ? std::vector<std::string>{ExpectedFrame()} : std::vector<std::string>{})
        << finished.out;
  }
}

// Two units without a serial number swapped on one port between two
// searches (--poll, the interval far longer than the swap): the kernel
// numbers the second USB device anew, so it is a new attachment, and both
// are programmed.
TEST(Swapped, WithinOnePollingIntervalBothUnitsAreProgrammed) {
  const std::string output = "/tmp/swapped.out";
  auto unit = std::make_unique<Gadget>(GadgetPlan{.name = "swap1", .serial = std::nullopt});
  unit->Bind(0);
  Background bench({VEXA_UPDATE_PROGRAM, "program", "--each", "--poll", "--interval", "20", "--count", "2"}, output);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadText(output), "successful") == 1; }, 30s)) << ReadText(output);
  const std::size_t searchesBefore = CountOf(ReadText(output), "Searching for VEXA");
  unit = std::make_unique<Gadget>(GadgetPlan{.name = "swap2", .serial = std::nullopt});
  unit->Bind(0);
  const bool swappedWithin = CountOf(ReadText(output), "Searching for VEXA") == searchesBefore;
  const Finished finished = bench.Wait();
  EXPECT_TRUE(swappedWithin) << "a search fell between the unplug and the plug: no swap within an interval";
  EXPECT_EQ(unit->ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << finished.out;
  EXPECT_THAT(finished.out, HasSubstr("\n2 programmings, 0 failed.\n"));
}

}  // namespace
}  // namespace vexa::kernel
