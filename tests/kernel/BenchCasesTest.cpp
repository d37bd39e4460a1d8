// A bench of recorders: eight at once, recorders plugged while program
// --each waits, a serial-less recorder power-cycled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/KernelSupport.h"

namespace vexa::kernel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// The attempt objects of program --each --json, and its summary.
struct EachRun {
  // The objects that carry a "result", in the order the program printed them.
  std::vector<json> attempts;
  // Stays null when the output has no summary line, so comparing it with an expected object then
  // fails.
  json summary;
};

// Takes the output one line at a time, each line being a JSON object of its own. Lines that hold
// neither key are passed over, and a later summary would replace an earlier one.
EachRun ParseEach(const std::string& out) {
  EachRun run;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON parses to a discarded value. contains() is
    // false for it, so stray text is skipped instead of ending the test.
    const json object = json::parse(line, nullptr, false);
    if (object.contains("summary"))
      run.summary = object["summary"];
    else if (object.contains("result"))
      run.attempts.push_back(object);
  }
  return run;
}

// The kernel's hid function allows four instances in all; the other four
// recorders are ours over FunctionFS.
std::vector<std::unique_ptr<Gadget>> EightRecorders() {
  // Held by pointer, so a Gadget stays where it is while the vector grows. The caller must keep
  // the vector for as long as the recorders are to stay plugged in.
  std::vector<std::unique_ptr<Gadget>> recorders;
  for (int i = 0; i < 8; ++i) {
    const Interface kind = i < 4 ? Interface::KernelHid : Interface::FfsRecorder;
    recorders.push_back(std::make_unique<Gadget>(
        GadgetPlan{.name = "bench" + std::to_string(i), .serial = "VXB0" + std::to_string(i), .interfaces = {kind}}));
    // The index is also the last digit of the serial number: recorders[5] is VXB05. The test below
    // finds the recorder it chose by this.
    recorders.back()->Bind(i);
  }
  return recorders;
}

// The recorders stay bound throughout, and their received reports are read after each run. A read
// must give only what came since the one before: recorder 2 gets a frame in the first round and
// has to be empty in the second.
TEST(EightRecorders, SerialProgramsOnlyTheNamedOneAndEachProgramsEveryOneOnce) {
  auto recorders = EightRecorders();

  const json listed = JsonOf(Vexa({"--json", "list"}));
  EXPECT_EQ(listed["count"], 8) << listed.dump();
  const std::set<std::string> serials(listed["serials"].begin(), listed["serials"].end());
  EXPECT_EQ(serials, (std::set<std::string>{"VXB00", "VXB01", "VXB02", "VXB03", "VXB04", "VXB05", "VXB06", "VXB07"}));

  // One recorder of each kind: 2 is on the kernel's hid function, 5 is over FunctionFS.
  for (const int chosen : {2, 5}) {
    const Finished program = Vexa({"program", "--wait", "5", "--serial", "VXB0" + std::to_string(chosen)});
    EXPECT_EQ(program.exitCode, 0) << program.err;
    for (int i = 0; i < 8; ++i) {
      // The first recorder read gets the longer time. The others are read after it, so a stray
      // report to them has had that time to arrive as well, and the loop need not spend 300 ms on
      // each.
      const auto received = recorders[i]->ReceivedReports(i == 0 ? 300ms : 50ms);
      if (i == chosen)
        EXPECT_EQ(received, std::vector<std::string>{ExpectedFrame()}) << "recorder " << i;
      else
        EXPECT_TRUE(received.empty()) << "recorder " << i << " received a report meant for " << chosen;
    }
  }

  // Recorders 2 and 5 were programmed by earlier runs and still count here: what has been
  // programmed is remembered within a run, not between these runs.
  const Finished each = Vexa({"--json", "program", "--each", "--count", "8"});
  EXPECT_EQ(each.exitCode, 0) << each.err;
  const EachRun run = ParseEach(each.out);
  EXPECT_EQ(run.summary, json::parse(R"({"programmed":8,"failed":0})")) << each.out;
  std::set<std::string> programmed;
  // An attempt without a serial number adds an empty string, which makes the set differ from the
  // listed one. A set hides repeats; the summary and the single frame required of each recorder
  // below catch those.
  for (const auto& attempt : run.attempts) programmed.insert(attempt.value("serial", ""));
  EXPECT_EQ(programmed, serials);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(recorders[i]->ReceivedReports(i == 0 ? 300ms : 50ms), std::vector<std::string>{ExpectedFrame()})
        << "recorder " << i;
  }
}

// New units often all carry one factory serial number: the kernel's own
// ports tell them apart.
TEST(OneSerialNumber, RecordersAreListedByPortRefusedByTheSerialAloneAndChosenByPort) {
  Gadget first({.name = "same1", .serial = "VXSAME"});
  Gadget second({.name = "same2", .serial = "VXSAME", .interfaces = {Interface::FfsRecorder}});
  first.Bind(0);
  second.Bind(1);
  const std::string firstPort = first.HostPort(), secondPort = second.HostPort();
  // Everything below tells the two apart by port alone, so the test stops here if the ports are
  // equal.
  ASSERT_NE(firstPort, secondPort);

  // JSON arrays compare in order, so the list must also give the first recorder's port before the
  // second's.
  const json listed = JsonOf(Vexa({"--json", "list"}));
  EXPECT_EQ(listed["recorders"], json::parse("[{\"serial\":\"VXSAME\",\"port\":\"" + firstPort +
                                             "\"},{\"serial\":\"VXSAME\",\"port\":\"" + secondPort + "\"}]"))
      << listed.dump();

  // The serial number fits two recorders, so the program must not pick one: it ends with the usage
  // error's exit code, names both ports to choose from, and sends nothing to either.
  const Finished refused = Vexa({"program", "--wait", "0", "--serial", "VXSAME"});
  EXPECT_EQ(refused.exitCode, 64) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("VXSAME at port " + firstPort + ", VXSAME at port " + secondPort));
  EXPECT_TRUE(first.ReceivedReports().empty());
  EXPECT_TRUE(second.ReceivedReports(50ms).empty());

  const Finished chosen = Vexa({"program", "--wait", "5", "--serial", "VXSAME", "--port", secondPort});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
  EXPECT_TRUE(first.ReceivedReports().empty());
  EXPECT_EQ(second.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});

  // Units that share a factory serial number need --every-attachment: by
  // default a serial number is programmed once in a run.
  const Finished each = Vexa({"--json", "program", "--each", "--every-attachment", "--count", "2"});
  EXPECT_EQ(ParseEach(each.out).summary, json::parse(R"({"programmed":2,"failed":0})")) << each.out;
  EXPECT_EQ(first.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
  EXPECT_EQ(second.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

TEST(HotPlug, RecordersPluggedWhileEachWaitsAreProgrammedOnceEach) {
  const std::string output = "/tmp/hotplug.out";
  Background each({VEXA_UPDATE_PROGRAM, "--json", "program", "--each", "--count", "3"}, output);
  // The program must be up and searching before the first recorder exists; otherwise the recorders
  // could all be there at its start and nothing would be plugged in while it waits.
  ASSERT_TRUE(
      WaitUntil([&] { return ReadText(output + ".err").find("Searching for VEXA") != std::string::npos; }, 20s));
  std::vector<std::unique_ptr<Gadget>> recorders;
  for (int i = 0; i < 3; ++i) {
    const Interface kind = i == 1 ? Interface::FfsRecorder : Interface::KernelHid;
    recorders.push_back(std::make_unique<Gadget>(
        GadgetPlan{.name = "plug" + std::to_string(i), .serial = "VXP0" + std::to_string(i), .interfaces = {kind}}));
    recorders.back()->Bind(i);
    // The quotes are part of the text sought, so it matches the serial number as a whole JSON
    // string. Each recorder is bound only after the one before shows up in the output.
    const std::string serial = "\"VXP0" + std::to_string(i) + "\"";
    ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find(serial) != std::string::npos; }, 20s))
        << "recorder " << i << " was not programmed: " << ReadText(output) << ReadText(output + ".err");
  }
  const Finished finished = each.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(ParseEach(finished.out).summary, json::parse(R"({"programmed":3,"failed":0})")) << finished.out;
  // Read once the program has ended, so a recorder programmed a second time while a later one was
  // plugged in would show two frames here.
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    EXPECT_EQ(recorders[i]->ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << "recorder " << i;
  }
}

// The kernel's announcement, not a poll, brings the search: with a safety
// net of 60 s, a recorder bound once the first search is over is programmed
// within seconds (under emulation; see docs/benchmark.md for the figures).
TEST(HotPlug, ARecorderBoundWhileEachWaitsIsProgrammedAtItsAnnouncement) {
  const std::string output = "/tmp/announced.out";
  Background each({VEXA_UPDATE_PROGRAM, "--json", "program", "--each", "--count", "1", "--interval", "60"}, output);
  // A recorder bound before the first search ends might be found by that search, which would say
  // nothing about the announcement.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(output + ".err").find("not found.") != std::string::npos; }, 20s))
      << "the first search did not end: " << ReadText(output + ".err");
  Gadget recorder({.name = "announced", .serial = "VXANN1"});
  // Taken before the bind, so the time printed includes the bind itself and the delay of watching
  // the output file. It is only printed; the limit that can fail the test is the 20 s wait.
  const auto bound = std::chrono::steady_clock::now();
  recorder.BindNoWait(0);
  ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find("\"VXANN1\"") != std::string::npos; }, 20s))
      << "not programmed within 20 s of the bind, with the next poll 60 s away: " << ReadText(output)
      << ReadText(output + ".err");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - bound);
  std::printf("bind to programmed: %lld ms\n", static_cast<long long>(took.count()));
  const Finished finished = each.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

TEST(HotPlug, ASerialLessRecorderPluggedAgainIsProgrammedAgain) {
  Gadget recorder({.name = "cycled", .serial = std::nullopt});
  const std::string output = "/tmp/cycled.out";
  recorder.Bind(0);
  Background each({VEXA_UPDATE_PROGRAM, "program", "--each", "--count", "2"}, output);
  // Reads the file afresh on each call and counts the word in the plain output, as this run has no
  // --json.
  const auto programmings = [&] {
    const std::string text = ReadText(output);
    std::size_t count = 0;
    for (auto at = text.find("successful"); at != std::string::npos; at = text.find("successful", at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return programmings() == 1; }, 20s)) << ReadText(output);
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
  recorder.Unbind();
  // The program has to see the recorder gone before it comes back. Without a serial number, one
  // plugged in again between two searches could pass for the same attachment, and the second
  // programming would never come. Without --json this message is in the standard output, not in
  // the .err file.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find("not found.") != std::string::npos; }, 20s))
      << "no search missed the unplugged recorder: " << ReadText(output);
  recorder.Bind(0);
  ASSERT_TRUE(WaitUntil([&] { return programmings() == 2; }, 20s)) << ReadText(output);
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
  const Finished finished = each.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
}

// A recording made here, with the kernel's own nodes, is replayed on the
// machine that runs the tests (scripts/kernel-test.sh compares the two).
TEST(Recording, OfTheKernelsRecordersIsLeftForTheReplay) {
  const std::string results = std::getenv("VEXA_KERNEL_RESULTS") ? std::getenv("VEXA_KERNEL_RESULTS") : "";
  ASSERT_FALSE(results.empty()) << "VEXA_KERNEL_RESULTS is not set";
  // The serial number ends in a two-byte UTF-8 character, so the recording and the replay must
  // carry more than ASCII.
  Gadget withSerial({.name = "rec1", .serial = "VXREC\xc3\xa9", .interfaces = {Interface::KernelHid}});
  Gadget serialLess(
      {.name = "rec2", .serial = std::nullopt, .interfaces = {Interface::KernelHid, Interface::KernelHid}});
  Gadget keyboard({.name = "kbd", .serial = "KBD1", .vendorId = 0x1d6b, .productId = 0x0104, .keyboard = true});
  withSerial.Bind(0);
  serialLess.Bind(1);
  keyboard.Bind(2);

  const Finished recorded = Vexa({"--record", results + "/recording.json", "list"});
  EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
  const Finished listed = Vexa({"list"});
  const Finished diagnosed = Vexa({"--json", "diagnose"});
  // Three devices with four interfaces give two recorders: the serial-less one counts once for its
  // two interfaces, and the keyboard does not count.
  EXPECT_EQ(JsonOf(diagnosed)["recorders"], 2);
  WriteText(results + "/recorded-list.txt", listed.out);
  WriteText(results + "/recorded-diagnose.json", diagnosed.out);
}

// Run on the machine that runs the tests, after the guest: the recording
// replays as the same list, and the same diagnosis of the recorder's
// interfaces (other makers' interfaces are kept only by index and ids; a
// node replays under a path in the Windows layout that names it).
TEST(HostReplay, OfTheGuestsRecordingGivesTheSameListAndDiagnosis) {
  const char* results = std::getenv("VEXA_KERNEL_RESULTS");
  // Must come before the path is built: appending a null pointer to a std::string is undefined.
  ASSERT_NE(results, nullptr) << "VEXA_KERNEL_RESULTS is not set";
  const std::string recording = std::string("--simulate=@") + results + "/recording.json";

  const Finished listed = Vexa({recording, "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, ReadText(std::string(results) + "/recorded-list.txt"));

  std::istringstream recordedText(ReadText(std::string(results) + "/recorded-diagnose.json"));
  std::string recordedLine;
  std::getline(recordedText, recordedLine);
  json recorded = json::parse(recordedLine, nullptr, false);
  json replayed = JsonOf(Vexa({recording, "--json", "diagnose"}));
  ASSERT_TRUE(recorded.is_object());
  // The loop indexes both arrays by the recorded one's size, so unequal sizes have to stop the
  // test here.
  ASSERT_EQ(replayed["interfaces"].size(), recorded["interfaces"].size()) << replayed.dump();
  for (std::size_t i = 0; i < recorded["interfaces"].size(); ++i) {
    json& was = recorded["interfaces"][i];
    json& is = replayed["interfaces"][i];
    if (!was["recorder"].get<bool>()) {
      for (const char* kept : {"index", "vendor_id", "product_id", "recorder"}) EXPECT_EQ(is[kept], was[kept]) << i;
      continue;
    }
    // For a node /dev/hidraw3 the part after the last slash is hidraw3, so the replayed path must
    // contain #hidraw3#.
    const std::string node = was["node"].get<std::string>();
    EXPECT_THAT(is["path"].get<std::string>(), HasSubstr("#" + node.substr(node.rfind('/') + 1) + "#")) << i;
    // The paths differ by design and were checked just above. With them erased from both sides,
    // every other member must be equal, the node included.
    is.erase("path");
    was.erase("path");
    EXPECT_EQ(is, was) << "interface " << i;
  }
  EXPECT_EQ(replayed["verdict"], recorded["verdict"]);
  EXPECT_EQ(replayed["recorders"], recorded["recorders"]);
}

}  // namespace
}  // namespace vexa::kernel
